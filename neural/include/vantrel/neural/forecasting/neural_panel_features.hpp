#pragma once

// The known-future terms of the neural panel model (Fourier terms of the daily, weekly, yearly and
// custom seasonalities, optionally gated by a covariate; event indicators; future regressors), their
// values on training rows and at forecast steps, and the training windows of a frame.
//
// A covariate our frames mark missing (NaN) counts as absent everywhere here.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vantrel/forecasting/schema.hpp"
#include "vantrel/forecasting/timestamp.hpp"
#include "vantrel/neural/forecasting/neural_panel_config.hpp"

namespace vantrel::neural {

struct DailyBasis {
  friend bool operator==(const DailyBasis&, const DailyBasis&) = default;
};
struct WeeklyBasis {
  friend bool operator==(const WeeklyBasis&, const WeeklyBasis&) = default;
};
struct YearlyBasis {
  friend bool operator==(const YearlyBasis&, const YearlyBasis&) = default;
};
struct CustomBasis {
  double period = 0.0;  // hours
  friend bool operator==(const CustomBasis&, const CustomBasis&) = default;
};
using SeasonalityBasis = std::variant<DailyBasis, WeeklyBasis, YearlyBasis, CustomBasis>;

struct SeasonalityFeature {
  std::string name;  // "seasonality:{seasonality}:sin:{harmonic}" or ":cos:"
  SeasonalityBasis basis;
  std::uint64_t harmonic = 1;
  bool is_cosine = false;
  NeuralPanelComponentMode component_mode = NeuralPanelComponentMode::Additive;
  NeuralPanelSharing global_local_mode = NeuralPanelSharing::Global;
  std::optional<std::string> condition_name;
  friend bool operator==(const SeasonalityFeature&, const SeasonalityFeature&) = default;
};
struct EventFeature {
  std::string name;  // "event:{event}:{offset}", also the covariate that carries it
  NeuralPanelComponentMode component_mode = NeuralPanelComponentMode::Additive;
  NeuralPanelSharing global_local_mode = NeuralPanelSharing::Global;
  friend bool operator==(const EventFeature&, const EventFeature&) = default;
};
struct RegressorFeature {
  std::string name;  // the covariate's own name
  NeuralPanelComponentMode component_mode = NeuralPanelComponentMode::Additive;
  NeuralPanelSharing global_local_mode = NeuralPanelSharing::Global;
  friend bool operator==(const RegressorFeature&, const RegressorFeature&) = default;
};
using FutureFeatureSpec = std::variant<SeasonalityFeature, EventFeature, RegressorFeature>;

const std::string& feature_name(const FutureFeatureSpec& spec);
NeuralPanelComponentMode feature_component_mode(const FutureFeatureSpec& spec);
NeuralPanelSharing feature_sharing(const FutureFeatureSpec& spec);

// The specs of a configuration: daily, weekly, yearly, then custom seasonalities in name order
// (sine before cosine for every harmonic), events in name order and offsets in list order, future
// regressors in name order.
std::vector<FutureFeatureSpec> neural_panel_feature_specs(const NeuralPanelConfig& config);

// (position, period) in hours: time of day of 24, hours since Monday 00:00 of 168, hours since 1
// January 00:00 of 8766 (every year), or hours since 1970-01-01 of the custom period. Fractions of a
// second are ignored.
std::pair<double, double> seasonal_position(const SeasonalityBasis& basis, forecasting::ForecastTimestamp timestamp);

// The covariate's value, nothing when absent or missing (NaN).
std::optional<double> covariate_value(const forecasting::Covariates& covariates, std::string_view name);

// The seasonal value multiplied by its condition covariate, looked up in the known covariates, then
// in the static ones: "conditional seasonality '{}' requires known covariate '{}'" (a text, the
// caller's error) when neither holds it. No condition: the value unchanged.
std::optional<std::string> apply_seasonality_condition(
    const SeasonalityFeature& spec, const forecasting::Covariates* known,
    const std::map<std::string, double>* statics,
    const std::map<std::string, std::optional<std::string>>& conditions, double& value);

// On a training row (NeuralError): seasonality through its condition; an event's covariate or 0; a
// regressor's covariate or "missing required covariate '{}' for series {} at {}".
double feature_value_for_row(const FutureFeatureSpec& spec, const forecasting::ForecastRow& row,
                             const NeuralPanelConfig& config);

// At a forecast step: the known covariates of the step, then the series' static ones. Fails with a
// text: the condition's, or "future regressor '{}' requires known future covariates for prediction".
struct FeatureValue {
  double value = 0.0;
  std::optional<std::string> error;
};
FeatureValue feature_value_for_step(const FutureFeatureSpec& spec, forecasting::ForecastTimestamp timestamp,
                                    const forecasting::Covariates* known, const std::map<std::string, double>* statics,
                                    const std::map<std::string, std::optional<std::string>>& conditions);

// One covariate over the rows, in row order; the first row without it (or with it missing) fails
// with NeuralError "missing required covariate '{}' for series {} at {}".
std::vector<double> covariate_column(std::span<const forecasting::ForecastRow> rows, std::string_view name);

// (left, right) at the first ':', else at the first "->"; nothing without either.
std::optional<std::pair<std::string, std::string>> split_lane_id(std::string_view id);

// The first `width` values, zero-padded to `width`.
std::vector<double> fit_row_to_width(std::span<const double> values, std::size_t width);

// ---- training windows ----

// One training window: rows [start, start + n_lags + n_forecasts) of series `series`.
struct NeuralPanelSample {
  std::size_t series = 0;  // index into NeuralPanelDesign::series
  std::size_t start = 0;   // row of the series where the window begins (its lags first)
};

// The windows refer to the frame's rows, and each row's feature values are held once.
struct NeuralPanelDesign {
  struct Series {
    std::string id;
    std::size_t begin = 0;  // the series' rows are frame rows [begin, end)
    std::size_t end = 0;
    std::size_t first_sample = 0;
    std::size_t sample_count = 0;
  };
  std::vector<FutureFeatureSpec> specs;
  std::vector<std::string> feature_names;
  std::vector<Series> series;  // frame order (ascending id)
  std::vector<NeuralPanelSample> samples;  // series after series, windows in time order
  // The value of feature h on frame row r at features[r * specs.size() + h] (rows of series shorter than
  // a window are never evaluated and hold zeros).
  std::vector<double> features;
  // The last max(n_lags, 1) raw targets of each series, oldest first.
  std::map<std::string, std::vector<double>> target_tails;
  // Each lagged regressor's value on every frame row (column j for the j-th regressor in name
  // order; 0 where a window never reads it).
  std::vector<double> lagged_values;
  std::size_t window = 0;  // n_lags + n_forecasts

  std::span<const double> row_features(std::size_t frame_row) const {
    return std::span<const double>(features).subspan(frame_row * specs.size(), specs.size());
  }
};

// Validates a copy of the configuration, builds the specs, and cuts every series into windows
// (NeuralError, first failure ends the build): the configuration's messages; "lagged regressor '{}'
// has {} lags, more than n_lags={}" (a window could not hold them); "n_lags + n_forecasts is too
// large"; "series '{}' needs at least {} rows for n_lags={} and n_forecasts={}"; then, window by
// window, a lagged regressor's missing covariate and the row values' failures.
NeuralPanelDesign build_panel_features(const forecasting::ForecastFrame& frame, const NeuralPanelConfig& config);

}  // namespace vantrel::neural
