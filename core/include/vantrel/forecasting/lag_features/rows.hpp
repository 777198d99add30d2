#pragma once

// Lag feature rows: the values of the columns a LagFeatureBuilder lays out. The row of the step at
// position p of a series uses only the targets of positions 0 .. p-1, the calendar of the step's own
// timestamp (elapsed index p) and covariates known at the step. Training rows take covariates from
// the step's row (falling back to the row before it); a row that follows a history takes them from a
// known-future row, else from the history's last row. Failures throw core::ModelError (invalid
// input); a history too short for some column is not a failure of the row builders (they skip the
// row or return nothing), only of lag_feature_row_at.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/lag_features/config.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/forecasting/timestamp.hpp"

namespace vantrel::forecasting {

struct LagTrainingRow {
  std::string series_id;
  ForecastTimestamp timestamp;
  std::vector<double> features;  // one per feature name, in column order
  double target = 0.0;

  friend bool operator==(const LagTrainingRow&, const LagTrainingRow&) = default;
};

// Every complete row of every series (ascending id, positions in time order); rows whose history is
// too short are skipped. A covariate absent from a row is read from the row before it; absent from
// both (or from the first row) fails with "missing covariate {} for series {}". Non-finite window,
// smoothing, delta, trend and covariate values fail with their group's message, e.g. "rolling mean
// for series {} is not finite", "covariate {} for series {} is not finite".
std::vector<LagTrainingRow> build_lag_training_rows(const LagFeatureBuilder& builder, const ForecastFrame& frame);

// The row of the step that follows `history` (the series' first n rows, timestamp order, read in
// place) at `timestamp`, or nothing when the history is too short for some column. Covariates come
// from `known_future_row` when given, else from the last history row; there is no second source.
std::optional<std::vector<double>> build_next_lag_features(const LagFeatureBuilder& builder,
                                                           std::string_view series_id,
                                                           std::span<const ForecastRow> history,
                                                           ForecastTimestamp timestamp,
                                                           const ForecastRow* known_future_row = nullptr);

// Checks the history ("series {} has no history for lag features", "history for series {} contains
// another series", "history for series {} must be strictly sorted by timestamp"), keeps its rows
// strictly before `timestamp` and returns the row of the step at `timestamp`, with covariates from
// `known_future_covariates` when given. Too short a history fails with "series {} does not have
// enough prior history for lag features".
std::vector<double> lag_feature_row_at(const LagFeatureBuilder& builder, std::string_view series_id,
                                       std::span<const ForecastRow> history, ForecastTimestamp timestamp,
                                       const Covariates* known_future_covariates = nullptr);

// One calendar value of the date of `timestamp` (its time of day ignored) and an elapsed index.
double calendar_feature_value(CalendarFeature feature, ForecastTimestamp timestamp, std::uint64_t elapsed_index);
// The values of every entry of `features`, in list order.
std::vector<double> calendar_feature_values(std::span<const CalendarFeature> features, ForecastTimestamp timestamp,
                                            std::uint64_t elapsed_index);

// n + 1 values: NaN, then the exponentially weighted mean of the first k targets for k = 1 .. n
// (alpha = percent / 100; E_1 = y_0, E_k = E_{k-1} (1 - alpha) + y_{k-1} alpha).
std::vector<double> ewm_prefix_means(std::span<const double> targets, std::uint8_t percent);

}  // namespace vantrel::forecasting
