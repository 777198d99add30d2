#pragma once

// The one UTF-8 decoder of the module: the JSON reader's check of decoded strings, the option
// messages that show a caller's text escaped and the engine's blank-text test all read text here.
// Header-only, so that engine code that does not otherwise use the JSON layer can read text too.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::json {

namespace detail {

// The length of the well-formed sequence at `p` (no overlong forms, no surrogates, nothing above
// U+10FFFF) with its code point in `cp`, or 0 when none begins there.
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end, char32_t& cp) {
  const unsigned char b = *p;
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  std::size_t extra = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    extra = 1;
  } else if (b == 0xE0) {
    extra = 2;
    low = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    extra = 2;
  } else if (b == 0xED) {
    extra = 2;
    high = 0x9F;
  } else if (b == 0xF0) {
    extra = 3;
    low = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    extra = 3;
  } else if (b == 0xF4) {
    extra = 3;
    high = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) <= extra) return 0;
  if (p[1] < low || p[1] > high) return 0;
  char32_t value = b & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    if (k > 1 && (p[k] < 0x80 || p[k] > 0xBF)) return 0;
    value = (value << 6) | (p[k] & 0x3F);
  }
  cp = value;
  return extra + 1;
}

}  // namespace detail

// Decodes the code point at `i` and moves past it. A byte that does not begin a complete,
// well-formed sequence decodes as itself, one byte long, so reading never fails and never passes
// the end of the text.
inline char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
  const auto* end = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
  char32_t cp = 0;
  const std::size_t length = detail::utf8_sequence(p, end, cp);
  if (length == 0) {
    ++i;
    return *p;
  }
  i += length;
  return cp;
}

// Whether the whole text is well-formed UTF-8.
inline bool valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  char32_t cp = 0;
  while (p != end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t length = detail::utf8_sequence(p, end, cp);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

// Appends the encoding of a code point (at most U+10FFFF).
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace vantrel::json
