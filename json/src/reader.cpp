#include "vantrel/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <istream>
#include <limits>
#include <system_error>

#include "vantrel/json/decimal.hpp"
#include "vantrel/json/utf8.hpp"

namespace vantrel::json {

namespace {

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidNumber = "invalid number";

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where a well-formed number starting at `p` (after its sign) ends, and where its exponent
// starts; a null end when the bytes up to `end` do not hold one.
struct PlainNumber {
  const char* end = nullptr;
  const char* exponent = nullptr;
};

PlainNumber plain_number_at(const char* p, const char* end) {
  PlainNumber number;
  if (p == end) return number;
  if (*p == '0') {
    ++p;
    if (p != end && is_digit(*p)) return number;
  } else if (*p >= '1' && *p <= '9') {
    while (p != end && is_digit(*p)) ++p;
  } else {
    return number;
  }
  if (p != end && *p == '.') {
    const char* const digits = ++p;
    while (p != end && is_digit(*p)) ++p;
    if (p == digits) return number;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    number.exponent = p++;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    const char* const digits = p;
    while (p != end && is_digit(*p)) ++p;
    if (p == digits) return number;
  }
  number.end = p;
  return number;
}

}  // namespace

struct Reader::Stream {
  std::istream& in;
  std::unique_ptr<char[]> buffer;
  bool done = false;
};

Reader::Reader(std::string_view text) : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()) {}

Reader::Reader(std::istream& in)
    : stream_(new Stream{in, std::make_unique<char[]>(kStreamBufferSize)}) {
  begin_ = cur_ = end_ = stream_->buffer.get();
}

Reader::~Reader() = default;

bool Reader::refill() {
  if (!stream_ || stream_->done) return false;
  std::istream& in = stream_->in;
  in.read(stream_->buffer.get(), static_cast<std::streamsize>(kStreamBufferSize));
  const std::streamsize n = in.gcount();
  if (in.bad()) throw JsonError(ErrorCategory::Io, "failed to read from the input stream");
  if (n < static_cast<std::streamsize>(kStreamBufferSize)) stream_->done = true;
  consumed_before_ += static_cast<std::size_t>(end_ - begin_);
  begin_ = cur_ = stream_->buffer.get();
  end_ = cur_ + n;
  return n > 0;
}

int Reader::peek_token() {
  for (;;) {
    const int c = peek();
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      eat();
    } else {
      return c;
    }
  }
}

void Reader::fail(ErrorCategory category, const char* message) const {
  throw JsonError(category, message, line_, column_);
}

void Reader::fail_peek(ErrorCategory category, const char* message) {
  const int c = peek();
  if (c < 0) throw JsonError(category, message, line_, column_);
  if (c == '\n') throw JsonError(category, message, line_ + 1, 0);
  throw JsonError(category, message, line_, column_ + 1);
}

void Reader::rethrow_located(const JsonError& error) const {
  if (error.has_position() || error.category() == ErrorCategory::Io) throw error;
  throw error.at(line_, column_);
}

void Reader::enter_nesting() {
  if (--budget_ == 0) fail_peek(ErrorCategory::Syntax, "recursion limit exceeded");
}

void Reader::end_array() {
  const int c = peek_token();
  if (c == ']') {
    eat();
    return;
  }
  if (c == ',') {
    eat();
    if (peek_token() == ']') fail_peek(ErrorCategory::Syntax, "trailing comma");
    fail_peek(ErrorCategory::Syntax, "trailing characters");
  }
  if (c < 0) fail_peek(ErrorCategory::Eof, kEofList);
  fail_peek(ErrorCategory::Syntax, "trailing characters");
}

void Reader::end_object() {
  const int c = peek_token();
  if (c == '}') {
    eat();
    return;
  }
  if (c == ',') fail_peek(ErrorCategory::Syntax, "trailing comma");
  if (c < 0) fail_peek(ErrorCategory::Eof, kEofObject);
  fail_peek(ErrorCategory::Syntax, "trailing characters");
}

bool Reader::next_element(bool& first) {
  int c = peek_token();
  if (c == ']') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_token();
  } else if (c >= 0) {
    if (!first) fail_peek(ErrorCategory::Syntax, "expected `,` or `]`");
    first = false;
  } else {
    fail_peek(ErrorCategory::Eof, kEofList);
  }
  if (c == ']') fail_peek(ErrorCategory::Syntax, "trailing comma");
  if (c < 0) fail_peek(ErrorCategory::Eof, kEofValue);
  return true;
}

bool Reader::next_key(bool& first, std::string& key) {
  int c = peek_token();
  if (c == '}') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_token();
  } else if (c >= 0) {
    if (!first) fail_peek(ErrorCategory::Syntax, "expected `,` or `}`");
    first = false;
  } else {
    fail_peek(ErrorCategory::Eof, kEofObject);
  }
  if (c == '"') {
    eat();
    parse_string_body();
    key = scratch_;
    return true;
  }
  if (c == '}') fail_peek(ErrorCategory::Syntax, "trailing comma");
  if (c < 0) fail_peek(ErrorCategory::Eof, kEofValue);
  fail_peek(ErrorCategory::Syntax, "key must be a string");
}

void Reader::expect_colon() {
  const int c = peek_token();
  if (c == ':') {
    eat();
    return;
  }
  if (c < 0) fail_peek(ErrorCategory::Eof, kEofObject);
  fail_peek(ErrorCategory::Syntax, "expected `:`");
}

void Reader::parse_ident(const char* rest) {
  for (; *rest != '\0'; ++rest) {
    if (take(kEofValue) != static_cast<unsigned char>(*rest)) fail(ErrorCategory::Syntax, "expected ident");
  }
}

namespace {
constexpr int kStringClosed = -1;
constexpr int kRunContinues = -2;
}  // namespace

int Reader::take(const char* eof_message) {
  const int c = peek();
  if (c < 0) fail(ErrorCategory::Eof, eof_message);
  eat();
  return c;
}

unsigned Reader::take_hex4() {
  unsigned n = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = hex_value(take(kEofString));
    if (v < 0) fail(ErrorCategory::Syntax, "invalid escape");
    n = (n << 4) | static_cast<unsigned>(v);
  }
  return n;
}

std::string_view Reader::take_plain_run() {
  const char* run = cur_;
  while (run != end_) {
    const auto b = static_cast<unsigned char>(*run);
    if (b == '"' || b == '\\' || b < 0x20) break;
    ++run;
  }
  // The run holds no line feed (a control byte), so only the column moves.
  const std::string_view text(cur_, static_cast<std::size_t>(run - cur_));
  column_ += text.size();
  cur_ = run;
  return text;
}

int Reader::take_string_step() {
  const int c = peek();
  if (c < 0) fail(ErrorCategory::Eof, kEofString);
  if (c == '"') {
    eat();
    return kStringClosed;
  }
  if (c != '\\') {
    if (c >= 0x20) return kRunContinues;  // the buffer ended inside a run
    eat();
    fail(ErrorCategory::Syntax, "control character (\\u0000-\\u001F) found while parsing a string");
  }
  eat();
  return take(kEofString);
}

void Reader::parse_string_body() {
  scratch_.clear();
  for (;;) {
    scratch_ += take_plain_run();
    const int e = take_string_step();
    if (e == kStringClosed) break;
    if (e == kRunContinues) continue;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        scratch_ += static_cast<char>(e);
        break;
      case 'b':
        scratch_ += '\b';
        break;
      case 'f':
        scratch_ += '\f';
        break;
      case 'n':
        scratch_ += '\n';
        break;
      case 'r':
        scratch_ += '\r';
        break;
      case 't':
        scratch_ += '\t';
        break;
      case 'u': {
        const unsigned n1 = take_hex4();
        if (n1 >= 0xDC00 && n1 <= 0xDFFF) fail(ErrorCategory::Syntax, "lone leading surrogate in hex escape");
        if (n1 < 0xD800 || n1 > 0xDBFF) {
          append_utf8(scratch_, n1);
          break;
        }
        for (const int expected : {'\\', 'u'}) {
          if (take(kEofString) != expected) fail(ErrorCategory::Syntax, "unexpected end of hex escape");
        }
        const unsigned n2 = take_hex4();
        if (n2 < 0xDC00 || n2 > 0xDFFF) fail(ErrorCategory::Syntax, "lone leading surrogate in hex escape");
        append_utf8(scratch_, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
        break;
      }
      default:
        fail(ErrorCategory::Syntax, "invalid escape");
    }
  }
  if (!valid_utf8(scratch_)) fail(ErrorCategory::Syntax, "invalid unicode code point");
}

void Reader::skip_string_body() {
  for (;;) {
    take_plain_run();
    const int e = take_string_step();
    if (e == kStringClosed) return;
    if (e == kRunContinues) continue;
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u':
        // A skipped string is not decoded, so its escapes need only be well formed.
        take_hex4();
        break;
      default:
        fail(ErrorCategory::Syntax, "invalid escape");
    }
  }
}

void Reader::scan_number_text(bool negative) {
  // The common case, a well-formed number that ends within the bytes at hand, is taken in one step
  // (a streamed number that reaches the buffer's end may go on in the next one); anything else is
  // scanned byte by byte below, which also finds and places every failure.
  if (const PlainNumber number = plain_number_at(cur_, end_); number.end && (number.end != end_ || !stream_)) {
    number_text_.clear();
    if (negative) number_text_ += '-';
    number_text_.append(cur_, number.end);
    if (number.exponent) {
      // Kept as the byte-by-byte scan keeps it: a lower-case "e" and no "+".
      const std::size_t at = number_text_.size() - static_cast<std::size_t>(number.end - number.exponent);
      number_text_[at] = 'e';
      if (number.exponent[1] == '+') number_text_.erase(at + 1, 1);
    }
    column_ += static_cast<std::size_t>(number.end - cur_);
    cur_ = number.end;
    return;
  }
  number_text_.clear();
  if (negative) number_text_ += '-';
  const int c = take(kEofValue);
  if (c == '0') {
    number_text_ += '0';
    if (is_digit(peek())) fail_peek(ErrorCategory::Syntax, kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    number_text_ += static_cast<char>(c);
    while (is_digit(peek())) {
      number_text_ += static_cast<char>(peek());
      eat();
    }
  } else {
    fail(ErrorCategory::Syntax, kInvalidNumber);
  }
  int d = peek();
  if (d == '.') {
    eat();
    number_text_ += '.';
    bool any = false;
    while (is_digit(peek())) {
      number_text_ += static_cast<char>(peek());
      eat();
      any = true;
    }
    if (!any) {
      if (peek() < 0) fail_peek(ErrorCategory::Eof, kEofValue);
      fail_peek(ErrorCategory::Syntax, kInvalidNumber);
    }
    d = peek();
  }
  if (d == 'e' || d == 'E') {
    eat();
    number_text_ += 'e';
    const int s = peek();
    if (s == '+' || s == '-') {
      eat();
      if (s == '-') number_text_ += '-';
    }
    const int f = take(kEofValue);
    if (!is_digit(f)) fail(ErrorCategory::Syntax, kInvalidNumber);
    number_text_ += static_cast<char>(f);
    while (is_digit(peek())) {
      number_text_ += static_cast<char>(peek());
      eat();
    }
  }
}

Number Reader::parse_number_after_sign(bool negative) {
  scan_number_text(negative);
  const char* first = number_text_.data() + (negative ? 1 : 0);
  const char* last = number_text_.data() + number_text_.size();
  Number n;
  // Integers (neither point nor exponent) stay exact. (A plain scan: find_first_of would search
  // its set once for every byte.)
  if (std::none_of(first, last, [](char c) { return c == '.' || c == 'e'; })) {
    std::uint64_t magnitude = 0;
    const auto r = std::from_chars(first, last, magnitude);
    if (r.ec == std::errc()) {
      if (!negative) {
        n.kind = Number::Kind::Unsigned;
        n.u = magnitude;
        return n;
      }
      if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
        n.kind = Number::Kind::Signed;
        n.i = magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(magnitude);
        return n;
      }
      // -0 and negatives beyond 64 bits are doubles.
    }
  }
  n.kind = Number::Kind::Double;
  // The scan admitted only the JSON form of the grammar, so the decoding cannot fail; JSON has no
  // infinity, so one here is a magnitude too large.
  n.d = decode_decimal<double>(number_text_);
  if (std::isinf(n.d)) fail(ErrorCategory::Syntax, "number out of range");
  return n;
}

void Reader::skip_integer() {
  const int c = peek();
  if (c < 0) fail(ErrorCategory::Syntax, kInvalidNumber);
  eat();
  if (c == '0') {
    if (is_digit(peek())) fail_peek(ErrorCategory::Syntax, kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) eat();
  } else {
    fail(ErrorCategory::Syntax, kInvalidNumber);
  }
  int d = peek();
  if (d == '.') {
    eat();
    bool any = false;
    while (is_digit(peek())) {
      eat();
      any = true;
    }
    if (!any) fail_peek(ErrorCategory::Syntax, kInvalidNumber);
    d = peek();
  }
  if (d == 'e' || d == 'E') {
    eat();
    const int s = peek();
    if (s == '+' || s == '-') eat();
    const int f = peek();
    if (f >= 0) eat();
    if (!is_digit(f)) fail(ErrorCategory::Syntax, kInvalidNumber);
    while (is_digit(peek())) eat();
  }
}

std::string found_of(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned:
      return found::integer(number.u);
    case Number::Kind::Signed:
      return found::integer(number.i);
    case Number::Kind::Double:
      break;
  }
  return found::floating(number.d);
}

void Reader::fail_invalid_type(std::string_view expected) {
  std::string what;
  const int c = peek();
  switch (c) {
    case 'n':
      eat();
      parse_ident("ull");
      what = found::null();
      break;
    case 't':
      eat();
      parse_ident("rue");
      what = found::boolean(true);
      break;
    case 'f':
      eat();
      parse_ident("alse");
      what = found::boolean(false);
      break;
    case '-':
      eat();
      what = found_of(parse_number_after_sign(true));
      break;
    case '"':
      eat();
      parse_string_body();
      what = found::string(scratch_);
      break;
    case '[':
      what = found::sequence();
      break;
    case '{':
      what = found::map();
      break;
    default:
      if (!is_digit(c)) fail_peek(ErrorCategory::Syntax, kExpectedValue);
      what = found_of(parse_number_after_sign(false));
  }
  throw invalid_type(what, expected).at(line_, column_);
}

bool Reader::read_bool() {
  const int c = peek_token();
  if (c < 0) fail_peek(ErrorCategory::Eof, kEofValue);
  if (c == 't') {
    eat();
    parse_ident("rue");
    return true;
  }
  if (c == 'f') {
    eat();
    parse_ident("alse");
    return false;
  }
  fail_invalid_type("a boolean");
}

Number Reader::read_number(std::string_view expected) {
  const int c = peek_token();
  if (c < 0) fail_peek(ErrorCategory::Eof, kEofValue);
  if (c == '-') {
    eat();
    return parse_number_after_sign(true);
  }
  if (is_digit(c)) return parse_number_after_sign(false);
  fail_invalid_type(expected);
}

double Reader::read_f64() {
  const Number n = read_number("f64");
  switch (n.kind) {
    case Number::Kind::Unsigned:
      return static_cast<double>(n.u);
    case Number::Kind::Signed:
      return static_cast<double>(n.i);
    case Number::Kind::Double:
      break;
  }
  return n.d;
}

float Reader::read_f32() {
  read_number("f32");
  const float value = decode_decimal<float>(number_text_);
  if (std::isinf(value)) fail(ErrorCategory::Syntax, "number out of range");
  return value;
}

std::uint64_t Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
  const Number n = read_number(expected);
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u <= max) return n.u;
      throw invalid_value(found::integer(n.u), expected).at(line_, column_);
    case Number::Kind::Signed:
      throw invalid_value(found::integer(n.i), expected).at(line_, column_);
    case Number::Kind::Double:
      break;
  }
  throw invalid_type(found::floating(n.d), expected).at(line_, column_);
}

std::int64_t Reader::read_signed(std::int64_t min, std::int64_t max, std::string_view expected) {
  const Number n = read_number(expected);
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n.u);
      throw invalid_value(found::integer(n.u), expected).at(line_, column_);
    case Number::Kind::Signed:
      if (n.i >= min) return n.i;
      throw invalid_value(found::integer(n.i), expected).at(line_, column_);
    case Number::Kind::Double:
      break;
  }
  throw invalid_type(found::floating(n.d), expected).at(line_, column_);
}

std::string Reader::read_string(std::string_view expected) {
  const int c = peek_token();
  if (c < 0) fail_peek(ErrorCategory::Eof, kEofValue);
  if (c != '"') fail_invalid_type(expected);
  eat();
  parse_string_body();
  return scratch_;
}

void Reader::read_unit(std::string_view expected) {
  const int c = peek_token();
  if (c < 0) fail_peek(ErrorCategory::Eof, kEofValue);
  if (c != 'n') fail_invalid_type(expected);
  eat();
  parse_ident("ull");
}

bool Reader::read_null() {
  if (peek_token() != 'n') return false;
  eat();
  parse_ident("ull");
  return true;
}

Value Reader::read_value() { return parse_value_at(peek_token()); }

Value Reader::parse_value_at(int c) {
  switch (c) {
    case 'n':
      eat();
      parse_ident("ull");
      return Value();
    case 't':
      eat();
      parse_ident("rue");
      return Value(true);
    case 'f':
      eat();
      parse_ident("alse");
      return Value(false);
    case '"':
      eat();
      parse_string_body();
      return Value(scratch_);
    case '[': {
      enter_nesting();
      eat();
      Array items;
      bool first = true;
      while (next_element(first)) items.push_back(parse_value_at(peek_token()));
      end_array();
      leave_nesting();
      return Value(std::move(items));
    }
    case '{': {
      enter_nesting();
      eat();
      Object members;
      bool first = true;
      std::string key;
      while (next_key(first, key)) {
        expect_colon();
        members.insert_or_assign(key, parse_value_at(peek_token()));
      }
      end_object();
      leave_nesting();
      return Value(std::move(members));
    }
    default:
      break;
  }
  if (c < 0) fail_peek(ErrorCategory::Eof, kEofValue);
  Number n;
  if (c == '-') {
    eat();
    n = parse_number_after_sign(true);
  } else if (is_digit(c)) {
    n = parse_number_after_sign(false);
  } else {
    fail_peek(ErrorCategory::Syntax, kExpectedValue);
  }
  switch (n.kind) {
    case Number::Kind::Unsigned:
      return Value(n.u);
    case Number::Kind::Signed:
      return Value(n.i);
    case Number::Kind::Double:
      break;
  }
  return Value(n.d);
}

void Reader::skip_value() {
  // Open arrays and objects of the skipped value, innermost last; walked without recursion and
  // without touching the nesting budget.
  std::string stack;
  int enclosing = 0;
  for (;;) {
    const int c = peek_token();
    if (c < 0) fail_peek(ErrorCategory::Eof, kEofValue);
    int frame = 0;
    switch (c) {
      case 'n':
        eat();
        parse_ident("ull");
        break;
      case 't':
        eat();
        parse_ident("rue");
        break;
      case 'f':
        eat();
        parse_ident("alse");
        break;
      case '-':
        eat();
        skip_integer();
        break;
      case '"':
        eat();
        skip_string_body();
        break;
      case '[':
      case '{':
        if (enclosing != 0) stack.push_back(static_cast<char>(enclosing));
        enclosing = 0;
        eat();
        frame = c;
        break;
      default:
        if (!is_digit(c)) fail_peek(ErrorCategory::Syntax, kExpectedValue);
        skip_integer();
    }
    bool accept_comma = false;
    if (frame == 0) {
      if (enclosing != 0) {
        frame = enclosing;
        enclosing = 0;
      } else if (!stack.empty()) {
        frame = stack.back();
        stack.pop_back();
      } else {
        return;
      }
      accept_comma = true;
    }
    for (;;) {
      const int d = peek_token();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        eat();
        if (stack.empty()) return;
        frame = stack.back();
        stack.pop_back();
        accept_comma = true;
        continue;
      }
      if (d < 0) fail_peek(ErrorCategory::Eof, frame == '[' ? kEofList : kEofObject);
      if (accept_comma) fail_peek(ErrorCategory::Syntax, frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    if (frame == '{') {
      const int k = peek_token();
      if (k < 0) fail_peek(ErrorCategory::Eof, kEofObject);
      if (k != '"') fail_peek(ErrorCategory::Syntax, "key must be a string");
      eat();
      skip_string_body();
      const int colon = peek_token();
      if (colon < 0) fail_peek(ErrorCategory::Eof, kEofObject);
      if (colon != ':') fail_peek(ErrorCategory::Syntax, "expected `:`");
      eat();
    }
    enclosing = frame;
  }
}

void Reader::finish() {
  if (peek_token() >= 0) fail_peek(ErrorCategory::Syntax, "trailing characters");
}

Value parse(std::string_view text) {
  Reader r(text);
  Value v = r.read_value();
  r.finish();
  return v;
}

Value parse(std::istream& in) {
  Reader r(in);
  Value v = r.read_value();
  r.finish();
  return v;
}

}  // namespace vantrel::json
