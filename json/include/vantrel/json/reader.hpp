#pragma once

// Pull reader over JSON text held in memory or arriving on a byte stream.
//
// Every failure is a JsonError carrying the line (from 1) and column (bytes of the line consumed)
// where reading stopped: at the offending byte for a failure inside a value, after the closing
// bracket or brace for a failure found once a compound value is complete (a missing field, a short
// array). Data errors thrown without a position by the callbacks below get the reader's position
// when they leave the innermost read that was running.
//
// Arrays and objects opened by the typed reads take one unit of a nesting budget of 128 and return
// it when closed; the 128th level fails with "recursion limit exceeded". Values skipped with
// skip_value take none, however deeply they nest, and are walked without recursion.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "vantrel/json/error.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::json {

// A JSON number as found in the text: integers that fit stay exact.
struct Number {
  enum class Kind { Unsigned, Signed, Double };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;  // Kind::Unsigned
  std::int64_t i = 0;   // Kind::Signed (always negative)
  double d = 0.0;       // Kind::Double
};

// Text of what was found, for "invalid type" / "invalid value" messages.
std::string found_of(const Number& number);

class Reader {
 public:
  static constexpr int kNestingBudget = 128;
  static constexpr std::size_t kStreamBufferSize = 8192;

  explicit Reader(std::string_view text);
  // Consumed through a buffer of kStreamBufferSize bytes; a failed read is an Io JsonError.
  explicit Reader(std::istream& in);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // ---- scalar reads (whitespace before the value is skipped) ----
  bool read_bool();  // "a boolean"
  // Any JSON number; anything else fails with "invalid type: {}, expected {expected}".
  Number read_number(std::string_view expected);
  double read_f64();  // integers convert to the nearest double; too large: "number out of range"
  float read_f32();   // converted from the decimal text straight to single precision
  // Integers only: a fraction or exponent is an invalid type, a value outside [0, max] (or
  // [min, max]) an invalid value.
  std::uint64_t read_unsigned(std::uint64_t max, std::string_view expected);
  std::int64_t read_signed(std::int64_t min, std::int64_t max, std::string_view expected);
  std::string read_string(std::string_view expected = "a string");
  void read_unit(std::string_view expected = "unit");  // accepts null only
  // The front of an optional value: consumes a null and returns true, else consumes nothing.
  bool read_null();
  // A generic value (uses the nesting budget; a repeated key keeps its last value).
  Value read_value();
  // A well-formed value, dropped; the nesting budget is not touched.
  void skip_value();
  // End of a document: only whitespace may follow ("trailing characters").
  void finish();

  // ---- compound reads ----
  // Reads an array (when accept_array) or an object (when accept_object) through the callback;
  // any other value fails with the invalid-type message naming `expected`. The callbacks read the
  // contents with next_element, or next_key + expect_colon + a value read.
  template <class OnArray, class OnObject>
  void read_compound(std::string_view expected, bool accept_array, OnArray&& on_array, bool accept_object,
                     OnObject&& on_object);
  template <class OnArray>
  void read_array(std::string_view expected, OnArray&& on_array) {
    read_compound(expected, true, std::forward<OnArray>(on_array), false, [] {});
  }
  template <class OnObject>
  void read_object(std::string_view expected, OnObject&& on_object) {
    read_compound(expected, false, [] {}, true, std::forward<OnObject>(on_object));
  }
  // Inside an array: true when another element follows; `first` starts true.
  bool next_element(bool& first);
  // Inside an object: reads the next key (unescaped) into `key`; false at the closing brace.
  bool next_key(bool& first, std::string& key);
  // Between a key and its value.
  void expect_colon();

  // An externally tagged enum: a bare string, or an object with exactly one key naming the
  // variant. `resolve(name)` returns the variant's index or throws (e.g. unknown_variant);
  // `on_bare(index)` handles the bare-string form; `on_payload(index)` reads the value after the
  // colon of the object form.
  template <class Resolve, class OnBare, class OnPayload>
  void read_enum(Resolve&& resolve, OnBare&& on_bare, OnPayload&& on_payload);

  // Runs `read` and gives any error that has no position yet the current position.
  template <class F>
  decltype(auto) located(F&& read);

  // The error located where the reader stands (for data errors found by callers).
  JsonError locate(const JsonError& error) const { return error.at(line_, column_); }

  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }
  // Bytes of the input consumed so far: over text held in memory, the offset of the next byte.
  std::size_t offset() const noexcept { return consumed_before_ + static_cast<std::size_t>(cur_ - begin_); }

 private:
  struct Stream;

  int peek() {
    if (cur_ != end_) return static_cast<unsigned char>(*cur_);
    return refill() ? static_cast<unsigned char>(*cur_) : -1;
  }
  void eat() {
    if (*cur_ == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    ++cur_;
  }
  bool refill();
  int peek_token();  // next byte after whitespace, -1 at the end
  int take(const char* eof_message);  // next byte, consumed; fails with `eof_message` at the end

  [[noreturn]] void fail(ErrorCategory category, const char* message) const;       // at the position
  [[noreturn]] void fail_peek(ErrorCategory category, const char* message);        // at the peeked byte
  [[noreturn]] void fail_invalid_type(std::string_view expected);
  [[noreturn]] void rethrow_located(const JsonError& error) const;

  void enter_nesting();
  void leave_nesting() { ++budget_; }
  void end_array();
  void end_object();
  // Reads the rest of a string after its opening quote into scratch_.
  void parse_string_body();
  void skip_string_body();
  // Moves past a run of plain string bytes (no quote, backslash or control byte) and returns it.
  std::string_view take_plain_run();
  // What follows a plain run, consumed: a negative marker for the closing quote or for a buffer
  // that ended inside the run, else the letter of a backslash escape.
  int take_string_step();
  unsigned take_hex4();
  void parse_ident(const char* rest);
  Number parse_number_after_sign(bool negative);
  void scan_number_text(bool negative);
  void skip_integer();
  Value parse_value_at(int c);

  const char* begin_ = nullptr;  // of the text, or of the stream's buffer
  const char* cur_ = nullptr;
  const char* end_ = nullptr;
  std::size_t consumed_before_ = 0;  // bytes of the stream before its buffer's present contents
  std::unique_ptr<Stream> stream_;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  int budget_ = kNestingBudget;
  std::string scratch_;
  std::string number_text_;
};

// Parse one document into a generic value.
Value parse(std::string_view text);
Value parse(std::istream& in);

// ---- template members ----

template <class F>
decltype(auto) Reader::located(F&& read) {
  try {
    return std::forward<F>(read)();
  } catch (const JsonError& error) {
    rethrow_located(error);
  }
}

template <class OnArray, class OnObject>
void Reader::read_compound(std::string_view expected, bool accept_array, OnArray&& on_array, bool accept_object,
                           OnObject&& on_object) {
  const int c = peek_token();
  if (c < 0) fail_peek(ErrorCategory::Eof, "EOF while parsing a value");
  const bool is_array = c == '[' && accept_array;
  const bool is_object = c == '{' && accept_object;
  if (!is_array && !is_object) fail_invalid_type(expected);
  enter_nesting();
  eat();
  try {
    if (is_array) {
      on_array();
    } else {
      on_object();
    }
  } catch (const JsonError& error) {
    if (error.has_position()) throw;
    // The closing bracket (or whatever stands there) is looked at before the error is located.
    try {
      if (is_array) {
        end_array();
      } else {
        end_object();
      }
    } catch (const JsonError&) {
    }
    rethrow_located(error);
  }
  if (is_array) {
    end_array();
  } else {
    end_object();
  }
  leave_nesting();
}

template <class Resolve, class OnBare, class OnPayload>
void Reader::read_enum(Resolve&& resolve, OnBare&& on_bare, OnPayload&& on_payload) {
  const int c = peek_token();
  if (c == '"') {
    eat();
    parse_string_body();
    const std::size_t index = located([&] { return resolve(std::string_view(scratch_)); });
    on_bare(index);
    return;
  }
  if (c < 0) fail_peek(ErrorCategory::Eof, "EOF while parsing a value");
  if (c != '{') fail_peek(ErrorCategory::Syntax, "expected value");
  enter_nesting();
  eat();
  const int k = peek_token();
  if (k < 0) fail_peek(ErrorCategory::Eof, "EOF while parsing a value");
  if (k == '}') fail_peek(ErrorCategory::Syntax, "expected value");
  if (k != '"') fail_peek(ErrorCategory::Syntax, "key must be a string");
  eat();
  parse_string_body();
  const std::size_t index = located([&] { return resolve(std::string_view(scratch_)); });
  expect_colon();
  on_payload(index);
  leave_nesting();
  const int e = peek_token();
  if (e == '}') {
    eat();
  } else if (e < 0) {
    fail(ErrorCategory::Eof, "EOF while parsing an object");
  } else {
    fail(ErrorCategory::Syntax, "expected value");
  }
}

}  // namespace vantrel::json
