// The arguments of the piecewise linear seasonal forecaster: option texts, events, custom
// seasonalities, regressor modes and future timestamps turned into the engine's records.
#include <string>
#include <utility>

#include <vantrel/forecasting/timestamp.hpp>

#include "forecasting/data.h"
#include "forecasting/local_frame.h"
#include "forecasting/piecewise.h"
#include "frame/frame.h"

namespace vantrel::py::forecasting {

namespace engine = ::vantrel::forecasting;

engine::PiecewiseLinearComponentMode parse_component_mode(std::string_view text) {
  const std::string mode = normalize_option_name(text);
  if (mode.empty() || mode == "additive") return engine::PiecewiseLinearComponentMode::Additive;
  if (mode == "multiplicative") return engine::PiecewiseLinearComponentMode::Multiplicative;
  throw value_error_from_string("component_mode must be 'additive' or 'multiplicative', got " + mode);
}

namespace {

engine::PiecewiseLinearGrowth parse_growth(std::string_view text) {
  const std::string growth = normalize_option_name(text);
  if (growth.empty() || growth == "linear") return engine::PiecewiseLinearGrowth::Linear;
  if (growth == "flat") return engine::PiecewiseLinearGrowth::Flat;
  if (growth == "logistic") return engine::PiecewiseLinearGrowth::Logistic;
  throw value_error_from_string("growth must be 'linear', 'flat', or 'logistic', got " + growth);
}

engine::PiecewiseLinearFitLoss parse_fit_loss(std::string_view text) {
  const std::string loss = normalize_option_name(text);
  if (loss.empty() || loss == "squared" || loss == "l2" || loss == "least_squares") {
    return engine::PiecewiseLinearFitLoss::Squared;
  }
  if (loss == "huber" || loss == "robust") return engine::PiecewiseLinearFitLoss::Huber;
  throw value_error_from_string("fit_loss must be 'squared' or 'huber', got " + loss);
}

engine::PiecewiseLinearRegressorStandardization parse_regressor_standardization(std::string_view text) {
  const std::string value = normalize_option_name(text);
  if (value.empty() || value == "auto") return engine::PiecewiseLinearRegressorStandardization::Auto;
  if (value == "none" || value == "off" || value == "false") return engine::PiecewiseLinearRegressorStandardization::None;
  throw value_error_from_string("regressor_standardization must be 'auto' or 'none', got " + value);
}

engine::PiecewiseLinearTrendUncertaintyPolicy parse_trend_uncertainty_policy(std::string_view text) {
  const std::string value = normalize_option_name(text);
  if (value.empty() || value == "laplace") return engine::PiecewiseLinearTrendUncertaintyPolicy::Laplace;
  if (value == "normal" || value == "gaussian") return engine::PiecewiseLinearTrendUncertaintyPolicy::Normal;
  throw value_error_from_string("trend_uncertainty_policy must be 'laplace' or 'normal', got " + value);
}

}  // namespace

std::vector<engine::PiecewiseLinearEvent> events_to_piecewise_linear_events(const std::vector<EventTuple>& events) {
  std::vector<engine::PiecewiseLinearEvent> out;
  out.reserve(events.size());
  for (const EventTuple& tuple : events) {
    const auto& [name, timestamp, lower, upper] = tuple.items;
    out.push_back(engine::PiecewiseLinearEvent{name, engine::parse_forecast_timestamp(timestamp), lower.value_or(0),
                                               upper.value_or(0)});
  }
  return out;
}

std::vector<engine::PiecewiseLinearSeasonality> seasonalities_to_piecewise_linear_seasonalities(
    const std::vector<SeasonalityTuple>& seasonalities) {
  std::vector<engine::PiecewiseLinearSeasonality> out;
  out.reserve(seasonalities.size());
  for (const SeasonalityTuple& tuple : seasonalities) {
    const auto& [name, period_days, fourier_order, mode, condition_name, l2_regularization] = tuple.items;
    std::optional<engine::PiecewiseLinearComponentMode> parsed;
    if (mode) parsed = parse_component_mode(*mode);
    out.push_back(engine::PiecewiseLinearSeasonality{name, period_days, fourier_order, parsed, condition_name,
                                                     l2_regularization});
  }
  return out;
}

std::map<std::string, engine::PiecewiseLinearComponentMode> regressor_modes_to_map(const TextKeyed<std::string>& modes) {
  std::map<std::string, engine::PiecewiseLinearComponentMode> out;
  for (const auto& [name, mode] : modes.entries) out.emplace(name, parse_component_mode(mode));
  return out;
}

void check_future_timestamps_length(std::size_t count, std::uint64_t horizon) {
  if (count != horizon) {
    throw value_error_from_string("future_timestamps length must match horizon; got " + std::to_string(count) +
                                  " timestamps for horizon " + std::to_string(horizon));
  }
}

engine::PiecewiseTimestampsBySeries future_timestamps_to_map(const TextKeyed<std::vector<std::string>>& timestamps,
                                                             std::uint64_t horizon) {
  engine::PiecewiseTimestampsBySeries out;
  for (const auto& [series_id, texts] : timestamps.entries) {
    std::vector<engine::ForecastTimestamp> parsed;
    parsed.reserve(texts.size());
    for (const std::string& text : texts) parsed.push_back(engine::parse_forecast_timestamp(text));
    check_future_timestamps_length(parsed.size(), horizon);
    out.emplace(series_id, std::move(parsed));
  }
  return out;
}

engine::PiecewiseLinearSeasonalConfig piecewise_config_from_arguments(PiecewiseArguments& a) {
  // The checks of the conversion itself, in the order the forecaster reports them; the configuration
  // validator runs afterwards on the whole record.
  check_prediction_interval_levels(a.prediction_interval_levels);
  check_prediction_interval_levels(a.quantile_levels);
  engine::PiecewiseLinearSeasonalConfig c;
  c.growth = parse_growth(a.growth);
  c.component_mode = parse_component_mode(a.component_mode);
  c.fit_loss = parse_fit_loss(a.fit_loss);
  c.changepoint_timestamps.reserve(a.changepoint_timestamps.size());
  for (const std::string& text : a.changepoint_timestamps) {
    c.changepoint_timestamps.push_back(engine::parse_forecast_timestamp(text));
  }
  c.custom_seasonalities = seasonalities_to_piecewise_linear_seasonalities(a.custom_seasonalities);
  c.events = events_to_piecewise_linear_events(a.events);
  if (a.event_mode) c.event_mode = parse_component_mode(*a.event_mode);
  c.regressor_modes = regressor_modes_to_map(a.regressor_modes);
  c.regressor_standardization = parse_regressor_standardization(a.regressor_standardization);
  c.trend_uncertainty_policy = parse_trend_uncertainty_policy(a.trend_uncertainty_policy);

  c.huber_delta = a.huber_delta;
  c.irls_iterations = a.irls_iterations;
  c.changepoints = a.changepoints;
  c.changepoint_range = a.changepoint_range;
  c.yearly_fourier_order = a.yearly_fourier_order;
  c.weekly_fourier_order = a.weekly_fourier_order;
  c.daily_fourier_order = a.daily_fourier_order;
  c.auto_yearly_seasonality = a.auto_yearly_seasonality;
  c.auto_weekly_seasonality = a.auto_weekly_seasonality;
  c.auto_daily_seasonality = a.auto_daily_seasonality;
  c.changepoint_l2_regularization = a.changepoint_l2_regularization;
  c.changepoint_l1_regularization = a.changepoint_l1_regularization;
  c.seasonality_l2_regularization = a.seasonality_l2_regularization;
  c.yearly_l2_regularization = a.yearly_l2_regularization;
  c.weekly_l2_regularization = a.weekly_l2_regularization;
  c.daily_l2_regularization = a.daily_l2_regularization;
  c.event_l2_regularization = a.event_l2_regularization;
  c.regressor_l2_regularization = a.regressor_l2_regularization;
  c.event_l2_regularization_by_name = std::move(a.event_l2_regularization_by_name.entries);
  c.regressor_l2_regularization_by_name = std::move(a.regressor_l2_regularization_by_name.entries);
  c.extra_regressors = std::move(a.extra_regressors);
  c.extra_regressor_monotonic_constraints = std::move(a.extra_regressor_monotonic_constraints.entries);
  c.future_regressors = std::move(a.future_regressors.entries);
  c.future_regressors_by_series = future_regressors_by_series_map(std::move(a.future_regressors_by_series));
  c.trend_adjustments = std::move(a.trend_adjustments.entries);
  c.trend_adjustments_by_series = trend_adjustments_by_series_map(std::move(a.trend_adjustments_by_series));
  c.residual_shock_window = a.residual_shock_window;
  c.residual_shock_scale = a.residual_shock_scale;
  c.residual_shock_decay = a.residual_shock_decay;
  c.interval_levels = std::move(a.prediction_interval_levels);
  c.quantile_levels = std::move(a.quantile_levels);
  c.uncertainty_samples = a.uncertainty_samples;
  c.trend_uncertainty_scale = a.trend_uncertainty_scale;
  c.coefficient_uncertainty_scale = a.coefficient_uncertainty_scale;
  c.uncertainty_seed = a.uncertainty_seed;
  c.cap = a.cap;
  c.floor = a.floor;
  c.cap_regressor = std::move(a.cap_regressor);
  c.floor_regressor = std::move(a.floor_regressor);
  return c;
}

std::map<std::string, std::map<std::string, std::vector<double>>> future_regressors_by_series_map(
    FutureRegressorsBySeries by_series) {
  std::map<std::string, std::map<std::string, std::vector<double>>> out;
  for (auto& [series_id, regressors] : by_series.entries) out.emplace(series_id, std::move(regressors.entries));
  return out;
}

std::map<std::string, std::map<std::uint64_t, double>> trend_adjustments_by_series_map(
    TrendAdjustmentsBySeries by_series) {
  std::map<std::string, std::map<std::uint64_t, double>> out;
  for (auto& [series_id, adjustments] : by_series.entries) out.emplace(series_id, std::move(adjustments.entries));
  return out;
}

}  // namespace vantrel::py::forecasting
