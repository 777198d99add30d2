#pragma once

// Small builders shared by the forecasting tests.

#include <string>
#include <string_view>

#include "test_support.hpp"
#include "vantrel/forecasting/timestamp.hpp"

namespace vantrel::forecasting::testing {

using core::testing::invalid_input_message;

// A timestamp from caller text (any form parse_forecast_timestamp reads).
inline ForecastTimestamp ts(std::string_view text) { return parse_forecast_timestamp(text); }

inline std::string text_of(ForecastTimestamp t) { return format_forecast_timestamp(t); }

}  // namespace vantrel::forecasting::testing
