#pragma once
// Doubles inside messages: the shortest decimal that reads back as the same value, in plain
// notation (no exponent), with no fractional part when the value is integral ("-0.5", "3", "1e-7"
// written as "0.0000001").

#include <charconv>
#include <string>

namespace vantrel::forecasting::detail {

inline std::string decimal_text(double value) {
  // Plain notation of the largest doubles needs about 310 characters; subnormals about 330.
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

}  // namespace vantrel::forecasting::detail
