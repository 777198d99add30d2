#include "vantrel/json/error.hpp"

#include <utility>

#include "vantrel/json/number_format.hpp"

namespace vantrel::json {

JsonError::JsonError(ErrorCategory category, std::string message, std::size_t line, std::size_t column)
    : category_(category), message_(std::move(message)), line_(line), column_(column), text_(message_) {
  if (line_ != 0) {
    text_ += " at line ";
    text_ += std::to_string(line_);
    text_ += " column ";
    text_ += std::to_string(column_);
  }
}

JsonError JsonError::at(std::size_t line, std::size_t column) const {
  return JsonError(category_, message_, line, column);
}

namespace found {

std::string null() { return "null"; }

std::string boolean(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string integer(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string integer(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string floating(double value) { return "floating point `" + format_double(value) + "`"; }

std::string string(std::string_view value) {
  // Quoted and escaped the way a debugging printout shows text: quotes, backslashes and control
  // characters escaped, everything else as it is.
  static const char* const hex = "0123456789abcdef";
  std::string out = "string \"";
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xf];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string sequence() { return "sequence"; }

std::string map() { return "map"; }

std::string unit_variant() { return "unit variant"; }

}  // namespace found

namespace {
JsonError data(std::string message) { return JsonError(ErrorCategory::Data, std::move(message)); }
}  // namespace

JsonError invalid_type(std::string_view found, std::string_view expected) {
  return data("invalid type: " + std::string(found) + ", expected " + std::string(expected));
}

JsonError invalid_value(std::string_view found, std::string_view expected) {
  return data("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

JsonError invalid_length(std::size_t length, std::string_view expected) {
  return data("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

JsonError missing_field(std::string_view name) { return data("missing field `" + std::string(name) + "`"); }

JsonError duplicate_field(std::string_view name) { return data("duplicate field `" + std::string(name) + "`"); }

JsonError unknown_variant(std::string_view name, const std::string_view* variants, std::size_t count) {
  std::string expected;
  if (count == 0) {
    expected = "there are no variants";
  } else if (count == 1) {
    expected = "`" + std::string(variants[0]) + "`";
  } else if (count == 2) {
    expected = "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i != 0) expected += ", ";
      expected += "`" + std::string(variants[i]) + "`";
    }
  }
  return data("unknown variant `" + std::string(name) + "`, expected " + expected);
}

JsonError custom_error(std::string message) { return data(std::move(message)); }

}  // namespace vantrel::json
