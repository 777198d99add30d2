#pragma once

// Series, configurations and fitted records shared by the piecewise linear seasonal tests.

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "forecasting/forecasting_support.hpp"
#include "vantrel/forecasting/local/configuration.hpp"
#include "vantrel/forecasting/local/fitted.hpp"

namespace vantrel::forecasting::testing {

// A configuration without the default weekly seasonality and changepoints: the bare trend.
inline PiecewiseLinearSeasonalConfig bare_config() {
  PiecewiseLinearSeasonalConfig config;
  config.weekly_fourier_order = 0;
  config.changepoints = 0;
  return config;
}

// Rows of one series, `step_seconds` apart from `start`, with targets value(i) and covariates
// covariates(i).
inline std::vector<ForecastRow> series_rows(
    std::size_t count, const std::function<double(std::size_t)>& value, std::string_view start = "2024-01-01",
    std::int64_t step_seconds = 86400,
    const std::function<Covariates(std::size_t)>& covariates = [](std::size_t) { return Covariates{}; },
    const std::string& id = "s") {
  std::vector<ForecastRow> rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    rows.push_back(ForecastRow{id, ForecastTimestamp{ts(start).seconds + static_cast<std::int64_t>(i) * step_seconds, 0},
                               value(i), covariates(i)});
  }
  return rows;
}

// The elapsed days of rows from their first timestamp.
inline std::vector<double> elapsed_of(const std::vector<ForecastRow>& rows) {
  std::vector<double> out;
  for (const ForecastRow& r : rows) out.push_back(piecewise_elapsed_days(rows.front().timestamp, r.timestamp));
  return out;
}

}  // namespace vantrel::forecasting::testing
