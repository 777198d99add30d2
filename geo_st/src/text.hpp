#pragma once

#include <string_view>

namespace vantrel::geo_st {

// True when nothing but Unicode white space (the White_Space property) remains of the text.
bool is_blank_text(std::string_view text);

}  // namespace vantrel::geo_st
