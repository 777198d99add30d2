#pragma once

// The configuration of the piecewise linear seasonal forecaster: trend shape and changepoints,
// built-in and custom seasonalities, events, extra regressors, penalties, the robust loss,
// prediction-time adjustments, uncertainty outputs and logistic bounds. A default-constructed
// configuration holds the Python constructor's defaults. Its JSON form (49 keys in declaration
// order, compact) exists inside the forecaster's artifact (local/fitted.hpp).

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/timestamp.hpp"

namespace vantrel::json {
class Reader;
class Writer;
}  // namespace vantrel::json

namespace vantrel::forecasting {

enum class PiecewiseLinearGrowth : std::uint8_t { Linear, Flat, Logistic };
enum class PiecewiseLinearComponentMode : std::uint8_t { Additive, Multiplicative };
enum class PiecewiseLinearFitLoss : std::uint8_t { Squared, Huber };
enum class PiecewiseLinearRegressorStandardization : std::uint8_t { None, Auto };
enum class PiecewiseLinearTrendUncertaintyPolicy : std::uint8_t { Normal, Laplace };

// Rows whose calendar date lies d days after the event's date, lower_window <= d <= upper_window,
// are marked for (name, d); events of one name share their columns.
struct PiecewiseLinearEvent {
  std::string name;
  ForecastTimestamp timestamp;
  std::int32_t lower_window = 0;
  std::int32_t upper_window = 0;
  friend bool operator==(const PiecewiseLinearEvent&, const PiecewiseLinearEvent&) = default;
};

struct PiecewiseLinearSeasonality {
  std::string name;
  double period_days = 0.0;
  std::uint64_t fourier_order = 0;
  std::optional<PiecewiseLinearComponentMode> mode;  // absent: component_mode
  std::optional<std::string> condition_name;         // covariate gating the terms (on when above 0)
  std::optional<double> l2_regularization;           // absent: seasonality_l2_regularization
  friend bool operator==(const PiecewiseLinearSeasonality&, const PiecewiseLinearSeasonality&) = default;
};

struct PiecewiseLinearSeasonalConfig {
  PiecewiseLinearGrowth growth = PiecewiseLinearGrowth::Linear;
  PiecewiseLinearComponentMode component_mode = PiecewiseLinearComponentMode::Additive;
  PiecewiseLinearFitLoss fit_loss = PiecewiseLinearFitLoss::Squared;
  double huber_delta = 1.345;
  std::uint64_t irls_iterations = 5;
  std::uint64_t changepoints = 25;
  double changepoint_range = 1.0;
  std::vector<ForecastTimestamp> changepoint_timestamps;
  std::uint64_t yearly_fourier_order = 0;
  std::uint64_t weekly_fourier_order = 3;
  std::uint64_t daily_fourier_order = 0;
  bool auto_yearly_seasonality = true;
  bool auto_weekly_seasonality = true;
  bool auto_daily_seasonality = true;
  std::vector<PiecewiseLinearSeasonality> custom_seasonalities;
  double changepoint_l2_regularization = 0.05;
  double changepoint_l1_regularization = 0.0;
  double seasonality_l2_regularization = 0.01;
  std::optional<double> yearly_l2_regularization;
  std::optional<double> weekly_l2_regularization;
  std::optional<double> daily_l2_regularization;
  double event_l2_regularization = 0.01;
  double regressor_l2_regularization = 0.01;
  std::map<std::string, double> event_l2_regularization_by_name;
  std::map<std::string, double> regressor_l2_regularization_by_name;
  std::vector<PiecewiseLinearEvent> events;
  std::optional<PiecewiseLinearComponentMode> event_mode;
  std::vector<std::string> extra_regressors;
  std::map<std::string, PiecewiseLinearComponentMode> regressor_modes;
  std::map<std::string, std::int8_t> extra_regressor_monotonic_constraints;
  PiecewiseLinearRegressorStandardization regressor_standardization = PiecewiseLinearRegressorStandardization::Auto;
  std::map<std::string, std::vector<double>> future_regressors;
  std::map<std::string, std::map<std::string, std::vector<double>>> future_regressors_by_series;
  std::map<std::uint64_t, double> trend_adjustments;  // horizon step (from 1) -> trend multiplier
  std::map<std::string, std::map<std::uint64_t, double>> trend_adjustments_by_series;
  std::uint64_t residual_shock_window = 0;
  double residual_shock_scale = 0.0;
  double residual_shock_decay = 1.0;
  std::vector<double> interval_levels;
  std::vector<double> quantile_levels;
  std::uint64_t uncertainty_samples = 0;
  PiecewiseLinearTrendUncertaintyPolicy trend_uncertainty_policy = PiecewiseLinearTrendUncertaintyPolicy::Laplace;
  double trend_uncertainty_scale = 1.0;
  double coefficient_uncertainty_scale = 1.0;
  std::uint64_t uncertainty_seed = 14172296343723622691ULL;
  std::optional<double> cap;
  double floor = 0.0;
  std::optional<std::string> cap_regressor;
  std::optional<std::string> floor_regressor;

  friend bool operator==(const PiecewiseLinearSeasonalConfig&, const PiecewiseLinearSeasonalConfig&) = default;
};

// Appends the compact JSON object (every key, absent values and non-finite numbers as null).
void write_piecewise_linear_seasonal_config(const PiecewiseLinearSeasonalConfig& config, std::string& out);
void write_piecewise_linear_seasonal_config(const PiecewiseLinearSeasonalConfig& config, json::Writer& writer);
// One configuration from the reader (object or array form); not validated. Throws json::JsonError.
PiecewiseLinearSeasonalConfig read_piecewise_linear_seasonal_config(json::Reader& reader);

// The checks a configuration must pass before a forecaster keeps or uses it, in a fixed order; the
// first failure throws core::ModelError (invalid input) with its message.
void validate_piecewise_linear_seasonal_config(const PiecewiseLinearSeasonalConfig& config);
// "{} horizon keys must be positive", "{} multipliers must be positive finite values" (the label).
void validate_horizon_multipliers(const std::map<std::uint64_t, double>& multipliers, std::string_view label);
// "quantile levels must be finite and in (0, 1)", "quantile levels must be unique".
void validate_piecewise_quantile_levels(std::span<const double> levels);
// The event names, sorted by bytes, equal neighbours collapsed.
std::vector<std::string> sorted_event_names(std::span<const PiecewiseLinearEvent> events);

}  // namespace vantrel::forecasting
