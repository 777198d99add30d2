#pragma once

// Fitted-state records of the local forecasters and their JSON forms.
//
// The naive forecasters keep no parameters: their fitted state is the training frame itself, each
// series' history and each series' last timestamp. The piecewise linear seasonal forecaster keeps
// its configuration and, once fitted, its frames and per-series parameters; its saved form is a
// versioned artifact. The forecaster classes that fit and predict (local forecasters) hold these
// records, e.g. by deriving from NaiveForecasterRecord or PiecewiseLinearSeasonalForecasterRecord.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/local/configuration.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/forecasting/timestamp.hpp"

namespace vantrel::json {
class Reader;
class Writer;
}  // namespace vantrel::json

namespace vantrel::forecasting {

struct FittedLocalState {
  // The frame given to the fit without its rows whose target is missing.
  ForecastFrame frame;
  // Per series of `frame`, its rows in frame order.
  std::map<std::string, std::vector<ForecastRow>> history_by_series;
  // Per series of the frame given to the fit (missing targets included), its last row's timestamp.
  std::map<std::string, ForecastTimestamp> anchor_timestamp_by_series;

  friend bool operator==(const FittedLocalState&, const FittedLocalState&) = default;
};

// The saved form of the naive forecaster: {"fitted": state or null}.
struct NaiveForecasterRecord {
  std::optional<FittedLocalState> fitted;
  friend bool operator==(const NaiveForecasterRecord&, const NaiveForecasterRecord&) = default;
};

// The saved form of the seasonal naive forecaster: {"season_length": n, "fitted": state or null}.
struct SeasonalNaiveForecasterRecord {
  std::uint64_t season_length = 0;
  std::optional<FittedLocalState> fitted;
  friend bool operator==(const SeasonalNaiveForecasterRecord&, const SeasonalNaiveForecasterRecord&) = default;
};

// Compact JSON appended to `out`.
void write_naive_forecaster_json(const NaiveForecasterRecord& forecaster, std::string& out);
void write_seasonal_naive_forecaster_json(const SeasonalNaiveForecasterRecord& forecaster, std::string& out);
void write_fitted_local_state_json(const FittedLocalState& state, std::string& out);

// A whole text as one record (only white space may follow). Reader failures are the serialization
// case of core::ModelError. Besides the record shape, a state is checked as it is loaded: its
// history rows must keep their series' frame order and have an anchor, and missing values are
// read only where the state's frame metadata allows them.
NaiveForecasterRecord read_naive_forecaster_json(std::string_view text);
SeasonalNaiveForecasterRecord read_seasonal_naive_forecaster_json(std::string_view text);

// One state value from a reader positioned before it; null as no state for the optional form.
// Failures are json::JsonError, for records that embed the state.
FittedLocalState read_fitted_local_state_json(json::Reader& reader);
std::optional<FittedLocalState> read_optional_fitted_local_state(json::Reader& reader);

// ---- piecewise linear seasonal ----

struct PiecewiseLinearRegressorStats {
  double mean = 0.0;
  double scale = 1.0;
  bool standardized = false;  // whether the values enter the model as (value - mean) / scale
  friend bool operator==(const PiecewiseLinearRegressorStats&, const PiecewiseLinearRegressorStats&) = default;
};

// The fitted parameters of one series. Elapsed time is in days from start_timestamp
// (piecewise_elapsed_days).
struct FittedPiecewiseLinearSeasonalSeries {
  ForecastTimestamp start_timestamp;  // first training row
  ForecastTimestamp last_timestamp;   // last training row
  double last_elapsed_days = 0.0;
  std::vector<double> changepoints;  // positions in elapsed days
  // One per design column: intercept, base slope, the slope change at each changepoint, then the
  // other columns of the design.
  std::vector<double> coefficients;
  std::vector<std::vector<double>> coefficient_covariance;  // rows; empty when not computed
  std::uint64_t feature_count = 0;                          // design columns
  std::vector<double> residuals;                            // one per training row, in row order
  double transformed_residual_scale = 0.0;
  double trend_delta_scale = 0.0;
  std::map<std::string, PiecewiseLinearRegressorStats> regressor_stats;

  friend bool operator==(const FittedPiecewiseLinearSeasonalSeries&, const FittedPiecewiseLinearSeasonalSeries&) = default;
};

struct FittedPiecewiseLinearSeasonalState {
  // The frame given to the fit without its rows whose target is missing.
  ForecastFrame frame;
  std::map<std::string, FittedPiecewiseLinearSeasonalSeries> series;  // one per series of `frame`
  // The frame exactly as given to the fit; a fit always sets it, a stored artifact may lack it.
  std::optional<ForecastFrame> history_frame;
  // Per series of the frame given to the fit, its last row's timestamp.
  std::map<std::string, ForecastTimestamp> anchor_timestamp_by_series;

  friend bool operator==(const FittedPiecewiseLinearSeasonalState&, const FittedPiecewiseLinearSeasonalState&) = default;
};

struct PiecewiseLinearSeasonalForecasterRecord {
  PiecewiseLinearSeasonalConfig config;
  std::optional<FittedPiecewiseLinearSeasonalState> fitted;

  friend bool operator==(const PiecewiseLinearSeasonalForecasterRecord&,
                         const PiecewiseLinearSeasonalForecasterRecord&) = default;
};

// Whole seconds from start to t (a fraction dropped toward zero) divided by 86400.
double piecewise_elapsed_days(ForecastTimestamp start, ForecastTimestamp t) noexcept;

// An unfitted forecaster holding the configuration once it passes
// validate_piecewise_linear_seasonal_config (whose failure is passed on).
PiecewiseLinearSeasonalForecasterRecord new_piecewise_linear_seasonal_forecaster(PiecewiseLinearSeasonalConfig config);

// The fitted series ids in ascending byte order; "forecaster must be fitted before predict" when
// unfitted.
std::vector<std::string> fitted_piecewise_series_ids(const PiecewiseLinearSeasonalForecasterRecord& forecaster);

// The artifact {"kind": "vantrel_piecewise_linear_seasonal", "schema_version": 1, "model":
// {"config", "fitted"}}, compact. A number the reader would not read back (a non-finite cap, fitted
// coefficient, residual, ...) fails with "failed to serialize piecewise linear seasonal artifact: {}
// must be finite" naming its field.
std::string piecewise_linear_seasonal_to_json(const PiecewiseLinearSeasonalForecasterRecord& forecaster);
// The same artifact from a configuration and a fitted state (null: unfitted), without copying it.
std::string piecewise_linear_seasonal_to_json(const PiecewiseLinearSeasonalConfig& config,
                                              const FittedPiecewiseLinearSeasonalState* fitted);

// Reads an artifact: "failed to parse piecewise linear seasonal artifact: {}" (the reader's message),
// "unsupported piecewise linear seasonal artifact kind {}", "unsupported piecewise linear seasonal
// artifact schema_version {}", the configuration's validation, then the fitted state against the
// configuration and its own parts (every fitted series with the configuration's column count for
// its changepoints): "invalid piecewise linear seasonal artifact: {}".
PiecewiseLinearSeasonalForecasterRecord piecewise_linear_seasonal_from_json(std::string_view text);

}  // namespace vantrel::forecasting
