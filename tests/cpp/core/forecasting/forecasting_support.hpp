#pragma once

// Small builders shared by the forecasting tests.

#include <string>
#include <string_view>

#include "test_support.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/forecasting/timestamp.hpp"

namespace vantrel::forecasting::testing {

using core::testing::invalid_input_message;

// A timestamp from caller text (any form parse_forecast_timestamp reads).
inline ForecastTimestamp ts(std::string_view text) { return parse_forecast_timestamp(text); }

inline std::string text_of(ForecastTimestamp t) { return format_forecast_timestamp(t); }

inline ForecastRow row(std::string series_id, std::string_view timestamp, double target, Covariates covariates = {}) {
  return ForecastRow{std::move(series_id), ts(timestamp), target, std::move(covariates)};
}

// A daily frame of the given series, each with `length` rows from 2024-01-01 and targets
// base + step index (base = 10 * position of the series in the list).
inline ForecastFrame daily_panel(const std::vector<std::string>& series, std::size_t length) {
  std::vector<ForecastRow> rows;
  for (std::size_t s = 0; s < series.size(); ++s) {
    for (std::size_t i = 0; i < length; ++i) {
      const ForecastTimestamp t{ts("2024-01-01").seconds + static_cast<std::int64_t>(i) * 86400, 0};
      rows.push_back(ForecastRow{series[s], t, 10.0 * static_cast<double>(s) + static_cast<double>(i), {}});
    }
  }
  return forecast_frame_with_default_metadata(std::move(rows), ForecastFrequency::Daily);
}

}  // namespace vantrel::forecasting::testing
