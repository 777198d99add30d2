#include "forecasting/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vantrel::forecasting::detail {

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    // C1 controls arrive as the two bytes C2 80 .. C2 9F.
    if (b0 == 0xC2 && i + 1 < text.size()) {
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      if (b1 >= 0x80 && b1 <= 0x9F) {
        char buffer[16];
        std::snprintf(buffer, sizeof(buffer), "\\u{%x}", static_cast<unsigned>(b1));
        out += buffer;
        i += 2;
        continue;
      }
    }
    switch (b0) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (b0 < 0x20 || b0 == 0x7F) {
          char buffer[16];
          std::snprintf(buffer, sizeof(buffer), "\\u{%x}", static_cast<unsigned>(b0));
          out += buffer;
        } else {
          out += static_cast<char>(b0);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[512];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

}  // namespace vantrel::forecasting::detail
