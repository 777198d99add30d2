#include "detail.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace vantrel::geostats::detail {

std::string plain_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
  if (result.ec != std::errc()) throw std::logic_error("a finite double always has a fixed-notation text");
  return std::string(buffer, result.ptr);
}

}  // namespace vantrel::geostats::detail
