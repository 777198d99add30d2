#include "vantrel/forecasting/local/algorithms/kalman_filter.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "forecasting/covariance2.hpp"
#include "forecasting/decimal_text.hpp"
#include "forecasting/local/algorithms/kalman_forecast_steps.hpp"
#include "forecasting/numeric_support.hpp"
#include "forecasting/reservation.hpp"
#include "vantrel/core/error.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

constexpr double kRelativeTolerance = 0x1p-45;     // 2.842170943040401e-14
constexpr double kDeterminantTolerance = 0x1p-44;  // 5.684341886080802e-14
using detail::kSmallestNormal;
using detail::positive_finite;
using detail::require_positive_finite;

void require_finite_observations(std::span<const double> observations) {
  for (std::size_t i = 0; i < observations.size(); ++i) {
    if (!std::isfinite(observations[i])) {
      throw_invalid_input("kalman observation at index " + std::to_string(i) + " must be finite");
    }
  }
}

[[noreturn]] void throw_negative(std::string_view name, double value) {
  throw_invalid_input(std::string(name) + " is negative (" + detail::decimal_text(value) +
                      "); covariance inputs are invalid or numerically unstable");
}

// Rounding may leave a variance slightly below zero; within the tolerance it becomes zero.
double clamp_rounding_negative(double value, double scale, std::string_view name) {
  if (value < -kRelativeTolerance * scale) throw_negative(name, value);
  return std::max(value, 0.0);
}

using detail::multiply;
using detail::transpose;

template <class T>
std::span<T> scratch(std::vector<T>& buffer, std::size_t size) {
  if (buffer.size() < size) buffer.resize(size);
  return {buffer.data(), size};
}

// ---- local level -------------------------------------------------------------------------------

void check_local_level_inputs(std::span<const double> y, double q, double r) {
  require_positive_finite(q, "level_process_variance");
  require_positive_finite(r, "observation_variance");
  if (y.empty()) throw_invalid_input("local level kalman filter requires at least one observation");
  require_finite_observations(y);
}

// Fills steps[0 .. n-2] and the filtered states[0 .. n-1]; gives the total log-likelihood.
double local_level_forward(std::span<const double> y, double q, double r, std::span<LocalLevelKalmanStep> steps,
                           std::span<LocalLevelKalmanState> states) {
  double level = y[0];
  double variance = r;
  states[0] = {0, level, variance};
  double log_likelihood = 0.0;
  for (std::size_t t = 1; t < y.size(); ++t) {
    const double prior_variance = q + variance;
    const double f = prior_variance + r;
    if (!positive_finite(f)) throw_invalid_input("local level kalman innovation variance is not positive");
    const double v = y[t] - level;
    const double step_ll = -0.5 * (v * v / f + (std::log(f) + kalman_ln_two_pi));
    const double gain = prior_variance / f;
    const double new_level = level + gain * v;
    const double new_variance = gain * gain * r + (1.0 - gain) * (1.0 - gain) * prior_variance;
    steps[t - 1] = {t, y[t], level, prior_variance, new_level, new_variance, v, f, gain, step_ll};
    states[t] = {t, new_level, new_variance};
    log_likelihood += step_ll;
    level = new_level;
    variance = new_variance;
  }
  return log_likelihood;
}

// Overwrites states[0 .. n-2] with the smoothed states, from the end.
void local_level_backward(std::span<const LocalLevelKalmanStep> steps, std::span<LocalLevelKalmanState> states) {
  const std::size_t n = states.size();
  for (std::size_t t = n - 1; t-- > 0;) {
    const double filtered_level = states[t].level;
    const double filtered_variance = states[t].variance;
    const double prior_level = steps[t].prior_level;
    const double prior_variance = steps[t].prior_variance;
    const double next_level = states[t + 1].level;
    const double next_variance = states[t + 1].variance;
    if (!positive_finite(prior_variance)) {
      throw_invalid_input("local level kalman smoother prior variance must be positive and finite");
    }
    const double j = filtered_variance / prior_variance;
    double v = (next_variance - prior_variance) * (j * j) + filtered_variance;
    if (!std::isfinite(v)) throw_invalid_input("local level kalman smoothed variance must be finite");
    const double tau =
        std::max(std::max(std::max(std::fabs(filtered_variance), prior_variance), std::fabs(next_variance)),
                 kSmallestNormal);
    v = clamp_rounding_negative(v, tau, "local level kalman smoothed variance");
    states[t] = {t, filtered_level + j * (next_level - prior_level), v};
  }
}

// ---- local linear trend ------------------------------------------------------------------------

void check_trend_inputs(std::span<const double> y, const KalmanVariances& variances) {
  validate_kalman_variances(variances);
  if (y.size() < 2) throw_invalid_input("local linear kalman filter requires at least two observations");
  require_finite_observations(y);
}

double trend_forward(std::span<const double> y, const KalmanVariances& variances, std::span<KalmanStep> steps,
                     std::span<KalmanState> states) {
  const double ql = variances.level_process_variance;
  const double qt = variances.trend_process_variance;
  const double r = variances.observation_variance;
  double level = y[0];
  double trend = 0.0;
  KalmanCovariance p{{{r, 0.0}, {0.0, r}}};
  states[0] = {0, level, trend, p};
  double log_likelihood = 0.0;
  for (std::size_t t = 1; t < y.size(); ++t) {
    const double prior_level = level + trend;
    const double prior_trend = trend;
    const KalmanCovariance m{{{p[0][0] + p[0][1] + p[1][0] + p[1][1] + ql, p[0][1] + p[1][1]},
                              {p[1][0] + p[1][1], p[1][1] + qt}}};
    const double f = m[0][0] + r;
    if (!positive_finite(f)) throw_invalid_input("kalman innovation variance is not positive");
    const double k0 = m[0][0] / f;
    const double k1 = m[1][0] / f;
    const double v = y[t] - prior_level;
    const double step_ll = -0.5 * (v * v / f + (std::log(f) + kalman_ln_two_pi));
    const double new_level = prior_level + k0 * v;
    const double new_trend = prior_trend + k1 * v;
    // Joseph form: (I - K Z) M (I - K Z)' + r K K' stays symmetric and non-negative under rounding.
    const KalmanCovariance a{{{1.0 - k0, 0.0}, {-k1, 1.0}}};
    KalmanCovariance posterior = multiply(multiply(a, m), transpose(a));
    const double gains[2] = {k0, k1};
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 2; ++j) posterior[i][j] = posterior[i][j] + r * gains[i] * gains[j];
    }
    p = validate_kalman_covariance(posterior, "kalman posterior covariance");
    KalmanStep& step = steps[t - 1];
    step.step = t;
    step.observed = y[t];
    step.prior_level = prior_level;
    step.prior_trend = prior_trend;
    step.prior_level_variance = m[0][0];
    step.prior_trend_variance = m[1][1];
    step.prior_covariance = m;
    step.level = new_level;
    step.trend = new_trend;
    step.level_variance = p[0][0];
    step.trend_variance = p[1][1];
    step.covariance = p;
    step.innovation = v;
    step.innovation_variance = f;
    step.level_gain = k0;
    step.trend_gain = k1;
    step.log_likelihood = step_ll;
    states[t] = {t, new_level, new_trend, p};
    log_likelihood += step_ll;
    level = new_level;
    trend = new_trend;
  }
  return log_likelihood;
}

// Rauch-Tung-Striebel pass over the filtered states, overwriting them from the end.
void trend_backward(std::span<const KalmanStep> steps, std::span<KalmanState> states) {
  const std::size_t n = states.size();
  for (std::size_t t = n - 1; t-- > 0;) {
    const KalmanState filtered = states[t];
    const KalmanStep& next_step = steps[t];
    const KalmanState& next = states[t + 1];
    const KalmanCovariance& m = next_step.prior_covariance;
    bool well_conditioned = true;
    double mu = 0.0;
    for (const auto& row : m) {
      for (const double entry : row) {
        if (!std::isfinite(entry)) well_conditioned = false;
        mu = std::max(mu, std::fabs(entry));
      }
    }
    const double det = m[1][1] * m[0][0] - m[1][0] * m[0][1];
    if (!well_conditioned || mu == 0.0 || !std::isfinite(det) || !(std::fabs(det) > mu * mu * kRelativeTolerance)) {
      throw_invalid_input("kalman smoother prior covariance is singular or numerically ill-conditioned");
    }
    const KalmanCovariance inverse{{{m[1][1] / det, -m[0][1] / det}, {-m[1][0] / det, m[0][0] / det}}};
    const KalmanCovariance& p = filtered.covariance;
    const KalmanCovariance p_transition{{{p[0][0] + p[0][1], p[0][1]}, {p[1][0] + p[1][1], p[1][1]}}};
    const KalmanCovariance j = multiply(p_transition, inverse);
    KalmanCovariance difference{};
    for (int a = 0; a < 2; ++a) {
      for (int b = 0; b < 2; ++b) difference[a][b] = next.covariance[a][b] - m[a][b];
    }
    const KalmanCovariance correction = multiply(multiply(j, difference), transpose(j));
    KalmanCovariance smoothed{};
    for (int a = 0; a < 2; ++a) {
      for (int b = 0; b < 2; ++b) smoothed[a][b] = p[a][b] + correction[a][b];
    }
    smoothed = validate_kalman_covariance(smoothed, "kalman smoothed covariance");
    const double level_change = next.level - next_step.prior_level;
    const double trend_change = next.trend - next_step.prior_trend;
    states[t] = {t, filtered.level + j[0][0] * level_change + j[0][1] * trend_change,
                 filtered.trend + j[1][1] * trend_change + j[1][0] * level_change, smoothed};
  }
}

template <class Step>
KalmanDiagnostics diagnostics_of(std::size_t observation_count, std::span<const Step> steps, double log_likelihood,
                                 unsigned parameter_count) {
  KalmanDiagnostics d;
  const double k = static_cast<double>(parameter_count);
  d.observation_count = observation_count;
  d.fitted_count = steps.size();
  if (steps.empty()) {
    const double nan = std::nan("");
    d.log_likelihood = 0.0;
    d.aic = 2.0 * k - 2.0 * d.log_likelihood;
    d.bic = d.mse = d.rmse = d.mae = d.mean_standardized_innovation = d.max_abs_standardized_innovation = nan;
    return d;
  }
  double squared = 0.0;
  double absolute = 0.0;
  double standardized = 0.0;
  double max_standardized = 0.0;
  for (const Step& step : steps) {
    const double v = step.innovation;
    const double z = v / std::sqrt(step.innovation_variance);
    squared += v * v;
    absolute += std::fabs(v);
    standardized += z;
    if (std::fabs(z) > max_standardized) max_standardized = std::fabs(z);
  }
  const double m = static_cast<double>(steps.size());
  d.log_likelihood = log_likelihood;
  d.mse = squared / m;
  d.rmse = std::sqrt(d.mse);
  d.mae = absolute / m;
  d.mean_standardized_innovation = standardized / m;
  d.max_abs_standardized_innovation = max_standardized;
  d.aic = 2.0 * k - 2.0 * log_likelihood;
  d.bic = k * std::log(m) - 2.0 * log_likelihood;
  return d;
}

}  // namespace

KalmanVariances kalman_variances_from_values(double level, double trend, double observation) {
  const KalmanVariances variances{level, trend, observation};
  validate_kalman_variances(variances);
  return variances;
}

const KalmanVariances& validate_kalman_variances(const KalmanVariances& variances) {
  require_positive_finite(variances.level_process_variance, "level_process_variance");
  require_positive_finite(variances.trend_process_variance, "trend_process_variance");
  require_positive_finite(variances.observation_variance, "observation_variance");
  return variances;
}

LocalLevelKalmanVariances validate_local_level_kalman_variances(double level, double observation) {
  require_positive_finite(level, "level_process_variance");
  require_positive_finite(observation, "observation_variance");
  return {level, observation};
}

KalmanCovariance validate_kalman_covariance(const KalmanCovariance& matrix, std::string_view name) {
  for (const auto& row : matrix) {
    for (const double entry : row) {
      if (!std::isfinite(entry)) throw_invalid_input(std::string(name) + " must be finite");
    }
  }
  const double a = matrix[0][0];
  const double b = matrix[0][1];
  const double c = matrix[1][0];
  const double d = matrix[1][1];
  const double sigma =
      std::max(std::max(std::max(std::max(std::fabs(a), std::fabs(b)), std::fabs(c)), std::fabs(d)), kSmallestNormal);
  if (std::fabs(b - c) > kRelativeTolerance * sigma) throw_invalid_input(std::string(name) + " must be symmetric");
  const double a_clean = clamp_rounding_negative(a, sigma, name);
  const double d_clean = clamp_rounding_negative(d, sigma, name);
  double off = (b + c) * 0.5;
  const double determinant = a_clean * d_clean - off * off;
  if (determinant < -kDeterminantTolerance * sigma * sigma) {
    throw_invalid_input(std::string(name) + " must be positive semidefinite");
  }
  if (determinant < 0.0) {
    const double bound = std::sqrt(a_clean * d_clean);
    off = std::clamp(off, -bound, bound);
  }
  return {{{a_clean, off}, {off, d_clean}}};
}

KalmanDiagnostics kalman_diagnostics(std::size_t observation_count, std::span<const LocalLevelKalmanStep> steps,
                                     double log_likelihood, unsigned parameter_count) {
  return diagnostics_of(observation_count, steps, log_likelihood, parameter_count);
}

KalmanDiagnostics kalman_diagnostics(std::size_t observation_count, std::span<const KalmanStep> steps,
                                     double log_likelihood, unsigned parameter_count) {
  return diagnostics_of(observation_count, steps, log_likelihood, parameter_count);
}

LocalLevelKalmanFit local_level_kalman_filter_smoother(std::span<const double> observations,
                                                       double level_process_variance, double observation_variance) {
  check_local_level_inputs(observations, level_process_variance, observation_variance);
  const std::size_t n = observations.size();
  LocalLevelKalmanFit fit;
  fit.estimates.resize(n - 1);
  fit.smoothed_states.resize(n);
  const double ll = local_level_forward(observations, level_process_variance, observation_variance, fit.estimates,
                                       fit.smoothed_states);
  fit.final_state = {fit.smoothed_states[n - 1].level, fit.smoothed_states[n - 1].variance};
  local_level_backward(fit.estimates, fit.smoothed_states);
  fit.diagnostics = kalman_diagnostics(n, fit.estimates, ll, 2);
  return fit;
}

KalmanFit kalman_filter_smoother(std::span<const double> observations, const KalmanVariances& variances) {
  check_trend_inputs(observations, variances);
  const std::size_t n = observations.size();
  KalmanFit fit;
  fit.estimates.resize(n - 1);
  fit.smoothed_states.resize(n);
  const double ll = trend_forward(observations, variances, fit.estimates, fit.smoothed_states);
  const KalmanState& last = fit.smoothed_states[n - 1];
  fit.final_state = {last.level, last.trend, last.covariance};
  trend_backward(fit.estimates, fit.smoothed_states);
  fit.diagnostics = kalman_diagnostics(n, fit.estimates, ll, 3);
  return fit;
}

LocalLevelKalmanSummary local_level_kalman_filter_summary(std::span<const double> observations,
                                                          double level_process_variance, double observation_variance) {
  thread_local std::vector<LocalLevelKalmanStep> step_buffer;
  thread_local std::vector<LocalLevelKalmanState> state_buffer;
  check_local_level_inputs(observations, level_process_variance, observation_variance);
  const std::size_t n = observations.size();
  const auto steps = scratch(step_buffer, n - 1);
  const auto states = scratch(state_buffer, n);
  const double ll = local_level_forward(observations, level_process_variance, observation_variance, steps, states);
  LocalLevelKalmanSummary summary;
  summary.final_state = {states[n - 1].level, states[n - 1].variance};
  // The smoother's results are not kept, but its refusals are the fit's refusals.
  local_level_backward(steps, states);
  summary.diagnostics = kalman_diagnostics(n, steps, ll, 2);
  return summary;
}

KalmanSummary kalman_filter_summary(std::span<const double> observations, const KalmanVariances& variances) {
  thread_local std::vector<KalmanStep> step_buffer;
  thread_local std::vector<KalmanState> state_buffer;
  check_trend_inputs(observations, variances);
  const std::size_t n = observations.size();
  const auto steps = scratch(step_buffer, n - 1);
  const auto states = scratch(state_buffer, n);
  const double ll = trend_forward(observations, variances, steps, states);
  KalmanSummary summary;
  summary.final_state = {states[n - 1].level, states[n - 1].trend, states[n - 1].covariance};
  trend_backward(steps, states);
  summary.diagnostics = kalman_diagnostics(n, steps, ll, 3);
  return summary;
}

std::vector<double> local_level_kalman_forecast_path(std::size_t horizon, double level) {
  if (horizon == 0) throw_invalid_input("local level kalman forecast horizon must be positive");
  if (!std::isfinite(level)) throw_invalid_input("local level kalman final level must be finite");
  std::vector<double> path;
  path.reserve(detail::check_request_size("a Kalman forecast path", {{horizon, "steps"}}, sizeof(double)));
  path.assign(horizon, level);
  return path;
}

std::vector<double> kalman_forecast_path(std::size_t horizon, double level, double trend) {
  if (horizon == 0) throw_invalid_input("kalman forecast horizon must be positive");
  if (!std::isfinite(level) || !std::isfinite(trend)) throw_invalid_input("kalman forecast state must be finite");
  std::vector<double> path;
  path.reserve(detail::check_request_size("a Kalman forecast path", {{horizon, "steps"}}, sizeof(double)));
  for (std::size_t h = 1; h <= horizon; ++h) path.push_back(static_cast<double>(h) * trend + level);
  return path;
}

namespace detail {

void check_local_level_kalman_forecast(std::size_t horizon, double level, double variance,
                                       double level_process_variance, double observation_variance,
                                       double interval_z) {
  require_positive_finite(level_process_variance, "level_process_variance");
  require_positive_finite(observation_variance, "observation_variance");
  if (horizon == 0) throw_invalid_input("kalman forecast horizon must be positive");
  if (!std::isfinite(interval_z) || interval_z < 0.0) {
    throw_invalid_input("kalman forecast interval_z must be finite and non-negative");
  }
  if (!std::isfinite(level) || !std::isfinite(variance) || variance < 0.0) {
    throw_invalid_input("local level kalman final state must be finite with non-negative variance");
  }
}

KalmanForecastPoint local_level_kalman_forecast_point(std::size_t h, double level, double variance,
                                                      double level_process_variance, double observation_variance,
                                                      double interval_z) {
  const double forecast_variance = (static_cast<double>(h) * level_process_variance + variance) + observation_variance;
  const double half_width = std::sqrt(forecast_variance) * interval_z;
  return {h, level, forecast_variance, level - half_width, level + half_width};
}

KalmanCovariance check_kalman_forecast(const KalmanCovariance& final_covariance, const KalmanVariances& variances,
                                       std::size_t horizon, double level, double trend, double interval_z) {
  validate_kalman_variances(variances);
  if (horizon == 0) throw_invalid_input("kalman forecast horizon must be positive");
  if (!std::isfinite(interval_z) || interval_z < 0.0) {
    throw_invalid_input("kalman forecast interval_z must be finite and non-negative");
  }
  if (!std::isfinite(level) || !std::isfinite(trend)) throw_invalid_input("kalman final state must be finite");
  return validate_kalman_covariance(final_covariance, "kalman final covariance");
}

KalmanForecastPoint kalman_forecast_point(const KalmanCovariance& p, const KalmanVariances& variances, std::size_t h,
                                          double level, double trend, double interval_z) {
  const double hd = static_cast<double>(h);
  const double mean = trend * hd + level;
  // Sum of j^2 for j < h: the trend disturbances accumulated into the level.
  const double c = h >= 2 ? (2.0 * hd - 1.0) * ((hd - 1.0) * hd) / 6.0 : 0.0;
  const double process = hd * variances.level_process_variance;
  const double trend_process = c * variances.trend_process_variance;
  double s = hd * hd * p[1][1] + ((p[0][1] + p[1][0]) * hd + p[0][0]) + process + trend_process;
  if (!std::isfinite(s)) throw_invalid_input("kalman forecast state variance must be finite");
  const double largest = std::max(std::max(std::max(std::fabs(p[0][0]), std::fabs(p[0][1])), std::fabs(p[1][0])),
                                  std::fabs(p[1][1]));
  const double scale = std::max(largest + process + trend_process, kSmallestNormal);
  s = clamp_rounding_negative(s, scale, "kalman forecast state variance");
  const double forecast_variance = s + variances.observation_variance;
  const double half_width = std::sqrt(forecast_variance) * interval_z;
  return {h, mean, forecast_variance, mean - half_width, half_width + mean};
}

}  // namespace detail

std::vector<KalmanForecastPoint> local_level_kalman_forecast(std::size_t horizon, double level, double variance,
                                                             double level_process_variance,
                                                             double observation_variance, double interval_z) {
  detail::check_local_level_kalman_forecast(horizon, level, variance, level_process_variance, observation_variance,
                                            interval_z);
  std::vector<KalmanForecastPoint> points;
  points.reserve(detail::check_request_size("a Kalman forecast", {{horizon, "steps"}}, sizeof(KalmanForecastPoint)));
  for (std::size_t h = 1; h <= horizon; ++h) {
    points.push_back(detail::local_level_kalman_forecast_point(h, level, variance, level_process_variance,
                                                               observation_variance, interval_z));
  }
  return points;
}

std::vector<KalmanForecastPoint> kalman_forecast(const KalmanCovariance& final_covariance,
                                                 const KalmanVariances& variances, std::size_t horizon, double level,
                                                 double trend, double interval_z) {
  const KalmanCovariance p = detail::check_kalman_forecast(final_covariance, variances, horizon, level, trend,
                                                           interval_z);
  std::vector<KalmanForecastPoint> points;
  points.reserve(detail::check_request_size("a Kalman forecast", {{horizon, "steps"}}, sizeof(KalmanForecastPoint)));
  for (std::size_t h = 1; h <= horizon; ++h) {
    points.push_back(detail::kalman_forecast_point(p, variances, h, level, trend, interval_z));
  }
  return points;
}

}  // namespace vantrel::forecasting
