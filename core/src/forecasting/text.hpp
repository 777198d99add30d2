#pragma once

// Text pieces shared by forecasting messages.

#include <string>
#include <string_view>

namespace vantrel::forecasting::detail {

// Between double quotes, with quotes, backslashes and control characters escaped the way a
// debugging printout shows text (\", \\, \t, \r, \n, \0, others as \u{hex}).
std::string debug_quoted(std::string_view text);

// The shortest plain decimal text that reads back to the value (0.9, 0.0000000000001, 12.0 as 12).
std::string plain_decimal(double value);

}  // namespace vantrel::forecasting::detail
