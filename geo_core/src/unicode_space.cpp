#include "unicode_space.hpp"

#include <cstddef>

namespace vantrel::geo_core::text {

namespace {

// Decodes the code point starting at `i` and returns the index after it.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const int extra = b0 < 0x80 ? 0 : (b0 >> 5) == 0x6 ? 1 : (b0 >> 4) == 0xE ? 2 : (b0 >> 3) == 0x1E ? 3 : -1;
  if (extra <= 0 || s.size() - i <= static_cast<std::size_t>(extra)) {
    cp = b0;
    return i + 1;
  }
  char32_t value = b0 & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      cp = b0;
      return i + 1;
    }
    value = (value << 6) | (b & 0x3F);
  }
  cp = value;
  return i + static_cast<std::size_t>(extra) + 1;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t first = text.size(), last = 0;  // the non-space code points lie in [first, last)
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t next = decode(text, i, cp);
    if (!is_unicode_space(cp)) {
      if (first == text.size()) first = i;
      last = next;
    }
    i = next;
  }
  return first == text.size() ? std::string_view() : text.substr(first, last - first);
}

}  // namespace vantrel::geo_core::text
