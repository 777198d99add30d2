#pragma once

// What every local forecaster shares: the checks at the head of fit, dropping rows with a missing
// target, the frame's series as contiguous target values with their anchors, future timestamps,
// the point key and the standard normal quantile. Failures are core::ModelError (invalid input).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/frequency.hpp"
#include "vantrel/forecasting/local/fitted.hpp"
#include "vantrel/forecasting/local/series_values.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/forecasting/timestamp.hpp"

namespace vantrel::forecasting {

// "{} requires observed finite targets; drop missing target rows or use a model that supports
// allow_missing_targets" when some row's target is NaN.
void require_observed_targets(const ForecastFrame& frame, std::string_view model);

// "{} requires a regular ForecastFrame; use a regularized frame or a model that supports irregular
// history" when the frame's metadata allows irregular history (the flag alone is tested).
void require_regular_frame(const ForecastFrame& frame, std::string_view model);

// The frame without its missing-target rows (a copy when there are none). Otherwise the new frame
// allows irregular history; a series left without rows fails with "{} requires at least one observed
// target row for series {}" (the first such series by id).
ForecastFrame drop_missing_target_rows(const ForecastFrame& frame, std::string_view model);

// "series {} has {} rows; {} requires at least {} rows for {}" at the first series (in id order)
// shorter than `minimum_rows`.
void require_rows_per_series(const SeriesValues& series, std::string_view model, std::uint64_t minimum_rows,
                             std::string_view reason);
void require_rows_per_series(const FittedLocalState& state, std::string_view model, std::uint64_t minimum_rows,
                             std::string_view reason);

// The state of the naive forecasters: the frame and each series' rows (copied) from `frame`, and each
// series' anchor, the timestamp of its last row among `anchor_rows`.
FittedLocalState build_history_by_series(const ForecastFrame& frame, std::span<const ForecastRow> anchor_rows);

// The frame's series in ascending id order: their targets laid end to end, and the timestamp of each
// series' last row (the anchor of its forecasts).
struct LocalPanel {
  SeriesValues series;
  std::vector<ForecastTimestamp> last_timestamps;
};
LocalPanel local_panel(const ForecastFrame& frame);

// Timestamps of steps 1 .. horizon after the anchor, each stepped from the anchor.
std::vector<ForecastTimestamp> series_forecast_timestamps(ForecastFrequency frequency, ForecastTimestamp anchor,
                                                          std::uint64_t horizon);

// series id, U+001F, the timestamp in its written form, U+001F, the horizon.
std::string forecast_point_key(std::string_view series_id, ForecastTimestamp timestamp, std::uint64_t horizon);

// Acklam's rational approximation of the inverse standard normal distribution, without refinement:
// -inf for p <= 0, +inf for p >= 1, NaN for NaN.
double standard_normal_quantile(double p);

// "forecast horizon must be positive" for a horizon of 0.
void require_positive_horizon(std::uint64_t horizon);

// Refuses, before anything is reserved, what no forecast can hold: "forecast horizon is too large"
// beyond the timestamp step's 2147483647 steps (the error that step would give), and std::bad_alloc
// (saying what was too large) when series x horizon predictions of `bytes_per_step` bytes each
// exceed the machine's memory.
void check_forecast_size(std::size_t series, std::uint64_t horizon,
                         std::size_t bytes_per_step = sizeof(ForecastPrediction));

// check_forecast_size, after the timestamp range: "forecast timestamp overflow" when the last step
// from the latest of `anchors` leaves it, which the stepping would only find once every earlier
// step had been computed and stored.
void check_forecast_request(ForecastFrequency frequency, std::span<const ForecastTimestamp> anchors,
                            std::uint64_t horizon, std::size_t bytes_per_step = sizeof(ForecastPrediction));

}  // namespace vantrel::forecasting
