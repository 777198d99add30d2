#pragma once
// Local-level and local-linear-trend state-space models of one series: variance checks, the forward
// filter with its exact Gaussian log-likelihood, the backward smoother, innovation diagnostics, the
// point forecast path and the forecast distribution.
//
// Every failure is a vantrel::core::ModelError (InvalidInput) carrying a fixed message.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace vantrel::forecasting {

// ln(2*pi) as the one double every Gaussian log density here uses.
inline constexpr double kalman_ln_two_pi = 1.8378770664093453;
// The z of a central 95% normal interval, the default of the filter utilities.
inline constexpr double kalman_default_interval_z = 1.959963984540054;

struct KalmanVariances {
  double level_process_variance = 0.05;
  double trend_process_variance = 0.005;
  double observation_variance = 1.0;
};

struct LocalLevelKalmanVariances {
  double level_process_variance = 0.05;
  double observation_variance = 1.0;
};

// A covariance of (level, trend) as [row][column]; filters never assume symmetry.
using KalmanCovariance = std::array<std::array<double, 2>, 2>;

struct LocalLevelKalmanStep {
  std::size_t step = 0;  // index of the observation, from 1
  double observed = 0.0;
  double prior_level = 0.0;  // also the one-step-ahead fitted value
  double prior_variance = 0.0;
  double level = 0.0;
  double variance = 0.0;
  double innovation = 0.0;  // observed - prior_level
  double innovation_variance = 0.0;
  double gain = 0.0;
  double log_likelihood = 0.0;
};

struct LocalLevelKalmanState {
  std::size_t step = 0;
  double level = 0.0;
  double variance = 0.0;
};

struct KalmanStep {
  std::size_t step = 0;
  double observed = 0.0;
  double prior_level = 0.0;
  double prior_trend = 0.0;
  double prior_level_variance = 0.0;
  double prior_trend_variance = 0.0;
  KalmanCovariance prior_covariance{};
  double level = 0.0;
  double trend = 0.0;
  double level_variance = 0.0;
  double trend_variance = 0.0;
  KalmanCovariance covariance{};  // cleaned posterior covariance
  double innovation = 0.0;
  double innovation_variance = 0.0;
  double level_gain = 0.0;
  double trend_gain = 0.0;
  double log_likelihood = 0.0;
};

struct KalmanState {
  std::size_t step = 0;
  double level = 0.0;
  double trend = 0.0;
  KalmanCovariance covariance{};
};

struct KalmanDiagnostics {
  std::size_t observation_count = 0;
  std::size_t fitted_count = 0;  // filter steps: observation_count - 1
  double log_likelihood = 0.0;
  double aic = 0.0;
  double bic = 0.0;
  double mse = 0.0;
  double rmse = 0.0;
  double mae = 0.0;
  double mean_standardized_innovation = 0.0;
  double max_abs_standardized_innovation = 0.0;
};

struct LocalLevelKalmanFinalState {
  double level = 0.0;
  double variance = 0.0;
};

struct KalmanFinalState {
  double level = 0.0;
  double trend = 0.0;
  KalmanCovariance covariance{};
};

struct LocalLevelKalmanFit {
  std::vector<LocalLevelKalmanStep> estimates;        // observations 1 .. n-1
  std::vector<LocalLevelKalmanState> smoothed_states;  // steps 0 .. n-1
  LocalLevelKalmanFinalState final_state;
  KalmanDiagnostics diagnostics;
};

struct KalmanFit {
  std::vector<KalmanStep> estimates;
  std::vector<KalmanState> smoothed_states;
  KalmanFinalState final_state;
  KalmanDiagnostics diagnostics;
};

// What survives a fit when only the end of the filter matters (forecasters, holdout scoring).
struct LocalLevelKalmanSummary {
  LocalLevelKalmanFinalState final_state;
  KalmanDiagnostics diagnostics;
};

struct KalmanSummary {
  KalmanFinalState final_state;
  KalmanDiagnostics diagnostics;
};

struct KalmanForecastPoint {
  std::size_t step = 0;  // 1 .. horizon
  double mean = 0.0;
  double variance = 0.0;  // of the future observation
  double lower = 0.0;
  double upper = 0.0;
};

// "{} must be positive and finite" for the first field (level, trend, observation) that is not.
KalmanVariances kalman_variances_from_values(double level, double trend, double observation);
const KalmanVariances& validate_kalman_variances(const KalmanVariances& variances);
LocalLevelKalmanVariances validate_local_level_kalman_variances(double level, double observation);

// The filter and smoother with every step and state recorded.
LocalLevelKalmanFit local_level_kalman_filter_smoother(std::span<const double> observations,
                                                       double level_process_variance, double observation_variance);
KalmanFit kalman_filter_smoother(std::span<const double> observations, const KalmanVariances& variances);

// The same passes, checks and arithmetic as the two functions above, run in buffers the calling
// thread keeps between calls: nothing is allocated once they have grown to the longest series.
LocalLevelKalmanSummary local_level_kalman_filter_summary(std::span<const double> observations,
                                                          double level_process_variance, double observation_variance);
KalmanSummary kalman_filter_summary(std::span<const double> observations, const KalmanVariances& variances);

// The symmetric, positive semi-definite matrix within the tolerances, or the failure naming `name`.
KalmanCovariance validate_kalman_covariance(const KalmanCovariance& matrix, std::string_view name);

// k is the number of parameters: 2 for the local-level model, 3 for the local-linear-trend model.
KalmanDiagnostics kalman_diagnostics(std::size_t observation_count, std::span<const LocalLevelKalmanStep> steps,
                                     double log_likelihood, unsigned parameter_count);
KalmanDiagnostics kalman_diagnostics(std::size_t observation_count, std::span<const KalmanStep> steps,
                                     double log_likelihood, unsigned parameter_count);

std::vector<double> local_level_kalman_forecast_path(std::size_t horizon, double level);
std::vector<double> kalman_forecast_path(std::size_t horizon, double level, double trend);

std::vector<KalmanForecastPoint> local_level_kalman_forecast(std::size_t horizon, double level, double variance,
                                                             double level_process_variance,
                                                             double observation_variance, double interval_z);
std::vector<KalmanForecastPoint> kalman_forecast(const KalmanCovariance& final_covariance,
                                                 const KalmanVariances& variances, std::size_t horizon, double level,
                                                 double trend, double interval_z);

}  // namespace vantrel::forecasting
