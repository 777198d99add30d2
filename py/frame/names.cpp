#include "frame/names.h"

#include <cstdio>

#include <vantrel/json/utf8.hpp>

namespace vantrel::py {
namespace {

// The interpreter's own notion (str.isprintable): controls, format characters, separators other
// than the ASCII blank (a no-break space included), private-use and unassigned code points are
// shown escaped.
bool printable(char32_t cp) { return Py_UNICODE_ISPRINTABLE(static_cast<Py_UCS4>(cp)) != 0; }

}  // namespace

std::string quoted_option_text(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t cp = json::next_code_point(text, i);
    switch (cp) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    if (printable(cp)) {
      out.append(text.substr(start, i - start));
    } else {
      char buffer[16];
      std::snprintf(buffer, sizeof(buffer), "\\u{%x}", static_cast<unsigned>(cp));
      out += buffer;
    }
  }
  out += "\"";
  return out;
}

DeferredException unknown_option(std::string_view what, std::string_view text, std::string_view expected) {
  return value_error_from_string("unknown " + std::string(what) + " " + quoted_option_text(text) + "; expected " +
                                 std::string(expected));
}

}  // namespace vantrel::py
