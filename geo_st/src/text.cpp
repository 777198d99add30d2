#include "text.hpp"

#include "vantrel/json/utf8.hpp"

namespace vantrel::geo_st {

namespace {
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}
}  // namespace

bool is_blank_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_unicode_space(json::next_code_point(text, i))) return false;
  }
  return true;
}

}  // namespace vantrel::geo_st
