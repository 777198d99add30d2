#pragma once

// The design of the piecewise linear seasonal model: one row of column values per time point, from
// which the fit, the forecasts and the component decompositions all read, so a model fitted once
// predicts with exactly the same columns. The columns, in order: intercept, slope, one hinge per
// changepoint, the yearly, weekly and daily Fourier pairs, each custom seasonality's pairs, one
// indicator per event key and one column per extra regressor.
//
// Time is elapsed days since the series' first training timestamp (piecewise_elapsed_days). The
// configuration has passed validate_piecewise_linear_seasonal_config before any of this runs.
// Failures are core::ModelError (invalid input).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/local/configuration.hpp"
#include "vantrel/forecasting/local/fitted.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/forecasting/timestamp.hpp"

namespace vantrel::forecasting {

// One event column: the rows whose calendar date lies `offset` days after the date of an event of
// this name (within that event's window).
struct PiecewiseEventKey {
  std::string name;
  std::int32_t offset = 0;
  friend auto operator<=>(const PiecewiseEventKey&, const PiecewiseEventKey&) = default;
};

// The cap (absent when none is configured) and floor of one row or future step.
struct PiecewiseCapFloor {
  std::optional<double> cap;
  double floor = 0.0;
};

// Everything a design row needs besides its elapsed days.
struct PiecewiseRowContext {
  std::optional<std::uint64_t> horizon_step;  // the future step (from 1); absent when fitting
  std::span<const double> changepoints;
  const PiecewiseLinearSeasonalConfig* config = nullptr;
  std::optional<std::string_view> series_id;  // absent when fitting
  const Covariates* training_covariates = nullptr;  // the row's covariates when fitting
  double component_scale = 1.0;
  const std::map<std::string, PiecewiseLinearRegressorStats>* regressor_stats = nullptr;
  ForecastTimestamp timestamp;  // its calendar date drives the event columns
};

// 2 + C + 2 (yearly + weekly + daily + every custom order) + event keys + extra regressors, with
// the Fourier orders as configured. A count that no design could hold throws std::bad_alloc.
std::uint64_t piecewise_feature_count(const PiecewiseLinearSeasonalConfig& config, std::uint64_t changepoint_count);

// Every (event name, day offset) of the configured windows, sorted by name (bytes), then offset,
// each pair once: events of one name share the columns of their common offsets.
std::vector<PiecewiseEventKey> piecewise_event_keys(const PiecewiseLinearSeasonalConfig& config);

// Changepoints spread evenly by row count over the first changepoint_range of the rows (never on
// the first or the last row); none below 3 rows or with `changepoints` 0.
std::vector<double> place_auto_changepoints(std::span<const double> elapsed_days,
                                            const PiecewiseLinearSeasonalConfig& config);

// The position of an explicit changepoint, which must lie strictly inside the training range:
// "changepoint timestamp {} must be inside the training range for series {}".
double explicit_changepoint_elapsed_days(ForecastTimestamp changepoint, ForecastTimestamp first,
                                         ForecastTimestamp last, std::string_view series_id);

// The standardisation of one extra regressor over the series' rows (population deviation); binary
// indicators, constant values and regressor_standardization None are left as they are.
PiecewiseLinearRegressorStats piecewise_regressor_stats(std::span<const ForecastRow> rows, std::string_view name,
                                                        const PiecewiseLinearSeasonalConfig& config);

// The trend's linear part at t: b0 (flat growth), else b0 + b1 t + sum_k b(2+k) max(t - c_k, 0);
// coefficients past the end of the list count as 0, no coefficients at all give 0.
double piecewise_trend_value(std::span<const double> trend_coefficients, std::span<const double> changepoints,
                             PiecewiseLinearGrowth growth, double t);

// floor + (cap - floor) sigmoid(x), the sigmoid written so that neither branch overflows.
double piecewise_logistic_transform(double x, double cap, double floor);

// 1 unless component_mode is multiplicative; then |trend| (through the logistic curve for logistic
// growth) raised to at least 1e-9.
double piecewise_component_scale(double t, std::span<const double> trend_coefficients,
                                 std::span<const double> changepoints, const PiecewiseLinearSeasonalConfig& config,
                                 const PiecewiseCapFloor& bounds);

// The value of a named covariate for a training row (from its covariates) or a future step h (the
// series' entry of future_regressors_by_series, else future_regressors, at position h - 1). The
// label ("extra regressor", "seasonality condition", "cap_regressor", "floor_regressor") names it
// in the messages.
double resolve_piecewise_covariate_value(std::string_view name, std::string_view label,
                                         std::optional<std::string_view> series_id,
                                         const Covariates* training_covariates, std::optional<std::uint64_t> step,
                                         const PiecewiseLinearSeasonalConfig& config);

// The cap and floor of a training row or a future step: the configured constants or regressor
// values; "piecewise seasonal floor must be finite", "piecewise seasonal cap must be finite and
// greater than floor".
PiecewiseCapFloor resolve_piecewise_cap_floor(std::optional<std::string_view> series_id,
                                              const Covariates* training_covariates, std::optional<std::uint64_t> step,
                                              const PiecewiseLinearSeasonalConfig& config);

// The column layout of one configuration and changepoint count, built once per series and used for
// every row of it. The configuration must outlive the design.
class PiecewiseDesign {
 public:
  PiecewiseDesign(const PiecewiseLinearSeasonalConfig& config, std::size_t changepoint_count);

  const PiecewiseLinearSeasonalConfig& config() const noexcept { return *config_; }
  std::size_t column_count() const noexcept { return column_count_; }
  std::size_t changepoint_count() const noexcept { return changepoints_; }
  // First column of the Fourier blocks (C + 2), of the events and of the extra regressors.
  std::size_t fourier_begin() const noexcept { return changepoints_ + 2; }
  std::size_t event_begin() const noexcept { return event_begin_; }
  std::size_t regressor_begin() const noexcept { return regressor_begin_; }
  const std::vector<PiecewiseEventKey>& event_keys() const noexcept { return event_keys_; }

  // The row of the context at t: the unscaled values, then the columns that components scale
  // multiplied by the context's component scale. `row` has column_count() places.
  void fill(std::span<double> row, const PiecewiseRowContext& context, double t) const;
  // The values before the component scale, and that scale applied afterwards: a row whose scale
  // changes (the robust fit's final residuals) is rescaled without being rebuilt.
  void fill_unscaled(std::span<double> row, const PiecewiseRowContext& context, double t) const;
  void apply_scale(std::span<double> row, double component_scale) const;

  // The ridge weight of every column (0 for the intercept).
  std::vector<double> penalty_vector() const;
  // The monotonic sign of every column: -1, 0 or 1, non-zero only on constrained regressors.
  const std::vector<std::int8_t>& signs() const noexcept { return signs_; }
  bool has_sign_constraint() const noexcept { return has_sign_constraint_; }

 private:
  const PiecewiseLinearSeasonalConfig* config_;
  std::size_t changepoints_;
  std::size_t column_count_ = 0;
  std::size_t event_begin_ = 0;
  std::size_t regressor_begin_ = 0;
  std::vector<PiecewiseEventKey> event_keys_;
  // For every configured event, the range of its name's keys in event_keys_.
  std::vector<std::pair<std::size_t, std::size_t>> event_key_ranges_;
  std::vector<std::uint8_t> scaled_;  // 1 where the component scale multiplies the column
  std::vector<std::int8_t> signs_;
  bool has_sign_constraint_ = false;
};

// The row of build_piecewise_design_row: `row` must have piecewise_feature_count places.
void build_piecewise_design_row(std::span<double> row, const PiecewiseRowContext& context, double t);

}  // namespace vantrel::forecasting
