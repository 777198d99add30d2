#pragma once

// The explanation of piecewise linear seasonal forecasts and fits: the linear predictor of a design
// row split into named contributions (trend, changepoints, each seasonality, each event and extra
// regressor, and their totals), and the component records of future steps and of history rows.
// Records are generic JSON objects (keys written sorted; NaN and infinities written as null, and
// left out of every total). Failures are core::ModelError (invalid input).

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/local/algorithms/piecewise_forecast.hpp"
#include "vantrel/forecasting/local/configuration.hpp"
#include "vantrel/forecasting/local/fitted.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::forecasting {

// {"trend_linear", "changepoint_delta", "yearly", "weekly", "daily", one entry per custom
// seasonality, "events", "event_window_offsets", "regressors", "seasonal_total", "event_total",
// "regressor_total", "non_trend_total"}: "piecewise seasonal component decomposition received
// mismatched feature dimensions" when the row or the coefficients do not have the design's count.
json::Value decompose_piecewise_components(std::span<const double> coefficients, std::span<const double> row,
                                           std::size_t changepoint_count, const PiecewiseLinearSeasonalConfig& config);

// The component record of future step h at `timestamp` (t its elapsed days).
json::Value piecewise_future_component_record(const FittedPiecewiseLinearSeasonalSeries& series,
                                              std::string_view series_id, ForecastTimestamp timestamp,
                                              std::uint64_t h, double t, const PiecewiseLinearSeasonalConfig& config);
// The same from a predictor of the series, which keeps its design between steps.
json::Value piecewise_future_component_record(PiecewiseSeriesPredictor& predictor, ForecastTimestamp timestamp,
                                              std::uint64_t h);

// The component records of a series' history rows (frame order; rows with a missing target
// included): "missing fitted piecewise linear seasonal state for series {}".
std::vector<json::Value> piecewise_history_component_records(
    const std::map<std::string, FittedPiecewiseLinearSeasonalSeries>& fitted,
    const PiecewiseLinearSeasonalConfig& config, std::string_view series_id, std::span<const ForecastRow> rows);

}  // namespace vantrel::forecasting
