#pragma once

// The one error type of the JSON layer. Every reading failure (syntax, shape, missing or repeated
// field, nesting budget, failed stream read) is a JsonError; writing never fails.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace vantrel::json {

enum class ErrorCategory {
  Io,      // the underlying stream could not be read
  Syntax,  // the text is not well-formed JSON (or breaks the nesting budget)
  Data,    // well-formed JSON of the wrong shape for the record being read
  Eof,     // the input ended inside a value
};

class JsonError : public std::exception {
 public:
  // line == 0 means "no position known"; lines count from 1, columns are the bytes of the line
  // consumed when the reader stopped.
  JsonError(ErrorCategory category, std::string message, std::size_t line = 0, std::size_t column = 0);

  // The display text: the message, followed by " at line {} column {}" when a position is known.
  const char* what() const noexcept override { return text_.c_str(); }

  const std::string& message() const noexcept { return message_; }
  ErrorCategory category() const noexcept { return category_; }
  bool has_position() const noexcept { return line_ != 0; }
  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }

  // The same error located at (line, column).
  JsonError at(std::size_t line, std::size_t column) const;

 private:
  ErrorCategory category_;
  std::string message_;
  std::size_t line_;
  std::size_t column_;
  std::string text_;
};

// Description of a JSON value found where something else was expected, as used in
// "invalid type: {found}, expected {expected}" and "invalid value: {found}, expected {expected}".
namespace found {
std::string null();
std::string boolean(bool value);
std::string integer(std::int64_t value);
std::string integer(std::uint64_t value);
std::string floating(double value);
std::string string(std::string_view value);
std::string sequence();
std::string map();
std::string unit_variant();
}  // namespace found

// Data errors without a position; a reader attaches the position where it stopped.
JsonError invalid_type(std::string_view found, std::string_view expected);
JsonError invalid_value(std::string_view found, std::string_view expected);
JsonError invalid_length(std::size_t length, std::string_view expected);
JsonError missing_field(std::string_view name);
JsonError duplicate_field(std::string_view name);
// `variants` are the names in declaration order, aliases included where they were declared.
JsonError unknown_variant(std::string_view name, const std::string_view* variants, std::size_t count);
// Any other data error.
JsonError custom_error(std::string message);

}  // namespace vantrel::json
