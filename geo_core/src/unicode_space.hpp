#pragma once

#include <string_view>

namespace vantrel::geo_core::text {

// The text without the Unicode white space (the White_Space property) at either end. The text is
// read as UTF-8; a byte that does not start a complete sequence stands for itself.
std::string_view trim_unicode_space(std::string_view text);

// Empty once trimmed.
inline bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

}  // namespace vantrel::geo_core::text
