#pragma once

// Forecast frequencies: one fixed step of elapsed time per frame. There is no calendar, month or
// daylight-saving logic anywhere in forecasting: a day is 86400 seconds, a week 604800.

#include <cstdint>
#include <string_view>

#include "vantrel/forecasting/timestamp.hpp"

namespace vantrel::forecasting {

enum class ForecastFrequency : std::uint8_t { Hourly, Daily, Weekly };

// Exact, case-sensitive: "H"/"h"/"hour"/"hourly", "D"/"d"/"day"/"daily", "W"/"w"/"week"/"weekly".
// Throws core::ModelError "unsupported forecast frequency {}; expected H, D, or W" (text debug-quoted).
ForecastFrequency parse_forecast_frequency(std::string_view text);

// "hourly", "daily" or "weekly".
std::string_view forecast_frequency_name(ForecastFrequency frequency) noexcept;

// 3600, 86400 or 604800.
std::int64_t forecast_frequency_step_seconds(ForecastFrequency frequency) noexcept;

// The timestamp n steps later (n = 0 gives it back). Throws core::ModelError "forecast horizon is too
// large" when n exceeds 2147483647 and "forecast timestamp overflow" past the latest timestamp.
ForecastTimestamp advance_timestamp_by_frequency(ForecastTimestamp timestamp, ForecastFrequency frequency,
                                                 std::uint64_t n);

}  // namespace vantrel::forecasting
