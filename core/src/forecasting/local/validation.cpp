#include <algorithm>
#include <cmath>
#include <set>

#include "forecasting/numeric_support.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/local/configuration.hpp"

namespace vantrel::forecasting {

namespace {

constexpr std::uint64_t kMaxIrlsIterations = 1000;

[[noreturn]] void fail(std::string message) { core::throw_invalid_input(std::move(message)); }

using detail::finite_nonnegative;
using detail::positive_finite;

// Neighbour tests on sorted lists.
bool has_equal_adjacent_names(const std::vector<std::string>& names) {
  return std::adjacent_find(names.begin(), names.end()) != names.end();
}
bool has_equal_adjacent_timestamps(const std::vector<ForecastTimestamp>& timestamps) {
  return std::adjacent_find(timestamps.begin(), timestamps.end()) != timestamps.end();
}
bool has_close_adjacent_levels(const std::vector<double>& levels) {
  return std::adjacent_find(levels.begin(), levels.end(),
                            [](double a, double b) { return std::abs(a - b) < 1e-12; }) != levels.end();
}

void nonnegative(double value, const char* name) {
  if (!finite_nonnegative(value)) fail(std::string(name) + " must be a finite nonnegative value");
}

bool known(const std::vector<std::string>& sorted_names, const std::string& name) {
  return std::binary_search(sorted_names.begin(), sorted_names.end(), name);
}

void check_levels(std::span<const double> levels, const char* range_message, const char* unique_message) {
  for (const double level : levels) {
    if (!(level > 0.0 && level < 1.0)) fail(range_message);
  }
  std::vector<double> sorted(levels.begin(), levels.end());
  std::sort(sorted.begin(), sorted.end());
  if (has_close_adjacent_levels(sorted)) fail(unique_message);
}

}  // namespace

std::vector<std::string> sorted_event_names(std::span<const PiecewiseLinearEvent> events) {
  std::vector<std::string> names;
  names.reserve(events.size());
  for (const PiecewiseLinearEvent& event : events) names.push_back(event.name);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

void validate_horizon_multipliers(const std::map<std::uint64_t, double>& multipliers, std::string_view label) {
  for (const auto& [step, multiplier] : multipliers) {
    if (step == 0) fail(std::string(label) + " horizon keys must be positive");
    if (!positive_finite(multiplier)) fail(std::string(label) + " multipliers must be positive finite values");
  }
}

void validate_piecewise_quantile_levels(std::span<const double> levels) {
  check_levels(levels, "quantile levels must be finite and in (0, 1)", "quantile levels must be unique");
}

void validate_piecewise_linear_seasonal_config(const PiecewiseLinearSeasonalConfig& c) {
  if (!(std::isfinite(c.changepoint_range) && c.changepoint_range > 0.0 && c.changepoint_range <= 1.0)) {
    fail("changepoint_range must be finite and in (0, 1]");
  }
  nonnegative(c.changepoint_l2_regularization, "changepoint_l2_regularization");
  nonnegative(c.changepoint_l1_regularization, "changepoint_l1_regularization");
  if (!positive_finite(c.huber_delta)) fail("huber_delta must be a finite positive value");
  // Each robust refit is a full pass over the series; the refits stop once converged, far earlier.
  if (c.irls_iterations > kMaxIrlsIterations) {
    fail("irls_iterations must be at most " + std::to_string(kMaxIrlsIterations));
  }
  nonnegative(c.seasonality_l2_regularization, "seasonality_l2_regularization");
  if (c.yearly_l2_regularization) nonnegative(*c.yearly_l2_regularization, "yearly_l2_regularization");
  if (c.weekly_l2_regularization) nonnegative(*c.weekly_l2_regularization, "weekly_l2_regularization");
  if (c.daily_l2_regularization) nonnegative(*c.daily_l2_regularization, "daily_l2_regularization");
  nonnegative(c.event_l2_regularization, "event_l2_regularization");
  nonnegative(c.regressor_l2_regularization, "regressor_l2_regularization");
  nonnegative(c.trend_uncertainty_scale, "trend_uncertainty_scale");
  nonnegative(c.coefficient_uncertainty_scale, "coefficient_uncertainty_scale");

  std::vector<ForecastTimestamp> changepoints = c.changepoint_timestamps;
  std::sort(changepoints.begin(), changepoints.end());
  if (has_equal_adjacent_timestamps(changepoints)) fail("changepoint_timestamps must be unique");

  std::set<std::string> seasonality_names;
  for (const PiecewiseLinearSeasonality& s : c.custom_seasonalities) {
    if (s.name.empty()) fail("custom seasonality names must not be empty");
    if (!seasonality_names.insert(s.name).second) fail("custom seasonality names must be unique");
    if (!positive_finite(s.period_days)) fail("custom seasonality " + s.name + " period_days must be a positive finite value");
    if (s.fourier_order == 0) fail("custom seasonality " + s.name + " fourier_order must be positive");
    if (s.condition_name && s.condition_name->empty()) {
      fail("custom seasonality " + s.name + " condition_name must not be empty");
    }
    if (s.l2_regularization && !finite_nonnegative(*s.l2_regularization)) {
      fail("custom seasonality " + s.name + " l2_regularization must be a finite nonnegative value");
    }
  }

  for (const PiecewiseLinearEvent& event : c.events) {
    if (event.name.empty()) fail("piecewise seasonal event names must not be empty");
    if (event.lower_window > event.upper_window) {
      fail("piecewise seasonal event " + event.name + " lower_window must be <= upper_window");
    }
  }

  std::vector<std::string> regressors = c.extra_regressors;
  std::sort(regressors.begin(), regressors.end());
  if (std::any_of(regressors.begin(), regressors.end(), [](const std::string& n) { return n.empty(); })) {
    fail("extra regressor names must not be empty");
  }
  if (has_equal_adjacent_names(regressors)) fail("extra regressor names must be unique");

  for (const auto& [name, mode] : c.regressor_modes) {
    if (name.empty()) fail("regressor mode names must not be empty");
    if (!known(regressors, name)) fail("regressor mode " + name + " does not match an extra regressor");
  }
  for (const auto& [name, constraint] : c.extra_regressor_monotonic_constraints) {
    if (name.empty()) fail("extra regressor monotonic constraint names must not be empty");
    if (!known(regressors, name)) fail("extra regressor monotonic constraint " + name + " does not match an extra regressor");
    if (constraint < -1 || constraint > 1) fail("extra regressor monotonic constraints must be -1, 0, or 1");
  }
  for (const auto& [name, values] : c.future_regressors) {
    if (name.empty()) fail("future regressor names must not be empty");
    for (const double v : values) {
      if (!std::isfinite(v)) fail("future regressor " + name + " values must be finite");
    }
  }
  for (const auto& [series_id, regressors_of_series] : c.future_regressors_by_series) {
    if (series_id.empty()) fail("future regressor series ids must not be empty");
    for (const auto& [name, values] : regressors_of_series) {
      if (name.empty()) fail("per-series future regressor names must not be empty");
      for (const double v : values) {
        if (!std::isfinite(v)) fail("per-series future regressor " + name + " for series " + series_id + " values must be finite");
      }
    }
  }
  validate_horizon_multipliers(c.trend_adjustments, "trend_adjustments");
  for (const auto& [series_id, multipliers] : c.trend_adjustments_by_series) {
    if (series_id.empty()) fail("trend adjustment series ids must not be empty");
    validate_horizon_multipliers(multipliers, "trend_adjustments_by_series[" + series_id + "]");
  }
  nonnegative(c.residual_shock_scale, "residual_shock_scale");
  if (!(std::isfinite(c.residual_shock_decay) && c.residual_shock_decay >= 0.0 && c.residual_shock_decay <= 1.0)) {
    fail("residual_shock_decay must be finite and in [0, 1]");
  }

  const std::vector<std::string> event_names = sorted_event_names(c.events);
  for (const auto& [name, value] : c.event_l2_regularization_by_name) {
    if (name.empty()) fail("event l2 regularization names must not be empty");
    if (!known(event_names, name)) fail("event l2 regularization " + name + " does not match a configured event");
    if (!finite_nonnegative(value)) fail("event l2 regularization " + name + " must be a finite nonnegative value");
  }
  for (const auto& [name, value] : c.regressor_l2_regularization_by_name) {
    if (name.empty()) fail("regressor l2 regularization names must not be empty");
    if (!known(regressors, name)) fail("regressor l2 regularization " + name + " does not match an extra regressor");
    if (!finite_nonnegative(value)) fail("regressor l2 regularization " + name + " must be a finite nonnegative value");
  }

  check_levels(c.interval_levels, "prediction interval levels must be finite and in (0, 1)",
               "prediction interval levels must be unique");
  validate_piecewise_quantile_levels(c.quantile_levels);

  if (!std::isfinite(c.floor)) fail("piecewise seasonal floor must be finite");
  if (c.cap_regressor && c.cap_regressor->empty()) fail("cap_regressor must not be empty");
  if (c.floor_regressor && c.floor_regressor->empty()) fail("floor_regressor must not be empty");
  if (c.growth == PiecewiseLinearGrowth::Logistic) {
    if (!c.cap && !c.cap_regressor) fail("logistic piecewise seasonal growth requires cap or cap_regressor");
    if (c.cap && !(std::isfinite(*c.cap) && *c.cap > c.floor)) {
      fail("logistic piecewise seasonal cap must be finite and greater than floor");
    }
  }
}

}  // namespace vantrel::forecasting
