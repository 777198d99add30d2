// utility_kalman_filter and utility_local_level_kalman_filter: the filter, smoother and (when asked)
// forecast of one series as one JSON document, every record of the engine rendered as an object.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <vantrel/core/error.hpp>
#include <vantrel/forecasting/local/algorithms/kalman_filter.hpp>
#include <vantrel/json/value.hpp>

#include "forecasting/conversions.h"
#include "forecasting/horizon_bound.h"
#include "forecasting/utilities.h"
#include "frame/frame.h"

namespace vantrel::py::forecasting {

namespace engine = ::vantrel::forecasting;

namespace {

json::Value covariance_rows(const engine::KalmanCovariance& m) {
  return json::Array{json::Array{m[0][0], m[0][1]}, json::Array{m[1][0], m[1][1]}};
}

double standardized(double innovation, double variance) { return innovation / std::sqrt(variance); }

// ---- the row writers: one generic object per engine record (keys come out sorted) ----

json::Value estimate_row(const engine::LocalLevelKalmanStep& s) {
  json::Object row;
  row["step"] = s.step;
  row["observed"] = s.observed;
  row["prior_level"] = s.prior_level;
  row["prior_variance"] = s.prior_variance;
  row["level"] = s.level;
  row["variance"] = s.variance;
  row["fitted"] = s.prior_level;
  row["residual"] = s.innovation;
  row["innovation"] = s.innovation;
  row["innovation_variance"] = s.innovation_variance;
  row["standardized_innovation"] = standardized(s.innovation, s.innovation_variance);
  row["gain"] = s.gain;
  row["log_likelihood"] = s.log_likelihood;
  return row;
}

json::Value estimate_row(const engine::KalmanStep& s) {
  json::Object row;
  row["step"] = s.step;
  row["observed"] = s.observed;
  row["prior_level"] = s.prior_level;
  row["prior_trend"] = s.prior_trend;
  row["prior_level_variance"] = s.prior_level_variance;
  row["prior_trend_variance"] = s.prior_trend_variance;
  row["prior_covariance"] = covariance_rows(s.prior_covariance);
  row["level"] = s.level;
  row["trend"] = s.trend;
  row["level_variance"] = s.level_variance;
  row["trend_variance"] = s.trend_variance;
  row["covariance"] = covariance_rows(s.covariance);
  row["fitted"] = s.prior_level;
  row["residual"] = s.innovation;
  row["innovation"] = s.innovation;
  row["innovation_variance"] = s.innovation_variance;
  row["standardized_innovation"] = standardized(s.innovation, s.innovation_variance);
  row["level_gain"] = s.level_gain;
  row["trend_gain"] = s.trend_gain;
  row["log_likelihood"] = s.log_likelihood;
  return row;
}

json::Value smoothed_row(const engine::LocalLevelKalmanState& s) {
  return json::Object{{"step", s.step}, {"level", s.level}, {"variance", s.variance}};
}

json::Value smoothed_row(const engine::KalmanState& s) {
  return json::Object{{"step", s.step}, {"level", s.level}, {"trend", s.trend}, {"covariance", covariance_rows(s.covariance)}};
}

json::Value forecast_row(const engine::KalmanForecastPoint& p) {
  return json::Object{
      {"step", p.step}, {"mean", p.mean}, {"variance", p.variance}, {"lower", p.lower}, {"upper", p.upper}};
}

template <class Record>
json::Value rows(const std::vector<Record>& records, json::Value (*writer)(const Record&)) {
  json::Array out;
  out.reserve(records.size());
  for (const Record& record : records) out.push_back(writer(record));
  return out;
}

json::Value diagnostics(const engine::KalmanDiagnostics& d, double interval_z) {
  return json::Object{{"aic", d.aic},
                      {"bic", d.bic},
                      {"fitted_count", d.fitted_count},
                      {"interval_z", interval_z},
                      {"log_likelihood", d.log_likelihood},
                      {"mae", d.mae},
                      {"max_abs_standardized_innovation", d.max_abs_standardized_innovation},
                      {"mean_standardized_innovation", d.mean_standardized_innovation},
                      {"mse", d.mse},
                      {"observation_count", d.observation_count},
                      {"rmse", d.rmse}};
}

json::Value forecast_path(const std::vector<double>& path) { return json::Array(path.begin(), path.end()); }

template <class Fit>
std::string filter_document(const Fit& fit, json::Value final_state, const std::vector<double>& path,
                            const std::vector<engine::KalmanForecastPoint>& distribution, double interval_z) {
  json::Object document;
  document["final_state"] = std::move(final_state);
  document["estimates"] = rows(fit.estimates, &estimate_row);
  document["smoothed_states"] = rows(fit.smoothed_states, &smoothed_row);
  document["forecast"] = forecast_path(path);
  document["forecast_distribution"] = rows(distribution, &forecast_row);
  document["diagnostics"] = diagnostics(fit.diagnostics, interval_z);
  return compact_json(std::move(document));
}

std::string kalman_filter(std::vector<double> values, double level_process_variance, double trend_process_variance,
                          double observation_variance, std::uint64_t horizon, double interval_z) {
  const engine::KalmanVariances variances =
      engine::kalman_variances_from_values(level_process_variance, trend_process_variance, observation_variance);
  check_horizon_bound(horizon);
  engine::KalmanFit fit;
  std::vector<double> path;
  std::vector<engine::KalmanForecastPoint> distribution;
  without_gil([&] {
    fit = engine::kalman_filter_smoother(values, variances);
    if (horizon == 0) return;
    const engine::KalmanFinalState& end = fit.final_state;
    path = engine::kalman_forecast_path(horizon, end.level, end.trend);
    distribution = engine::kalman_forecast(end.covariance, variances, horizon, end.level, end.trend, interval_z);
  });
  const engine::KalmanFinalState& end = fit.final_state;
  json::Value final_state =
      json::Object{{"covariance", covariance_rows(end.covariance)}, {"level", end.level}, {"trend", end.trend}};
  return filter_document(fit, std::move(final_state), path, distribution, interval_z);
}

std::string local_level_kalman_filter(std::vector<double> values, double level_process_variance,
                                      double observation_variance, std::uint64_t horizon, double interval_z) {
  const engine::LocalLevelKalmanVariances variances =
      engine::validate_local_level_kalman_variances(level_process_variance, observation_variance);
  check_horizon_bound(horizon);
  engine::LocalLevelKalmanFit fit;
  std::vector<double> path;
  std::vector<engine::KalmanForecastPoint> distribution;
  without_gil([&] {
    fit = engine::local_level_kalman_filter_smoother(values, variances.level_process_variance,
                                                     variances.observation_variance);
    if (horizon == 0) return;
    const engine::LocalLevelKalmanFinalState& end = fit.final_state;
    path = engine::local_level_kalman_forecast_path(horizon, end.level);
    distribution = engine::local_level_kalman_forecast(horizon, end.level, end.variance, variances.level_process_variance,
                                                       variances.observation_variance, interval_z);
  });
  json::Value final_state = json::Object{{"level", fit.final_state.level}, {"variance", fit.final_state.variance}};
  return filter_document(fit, std::move(final_state), path, distribution, interval_z);
}

const Function<&kalman_filter> kalman_filter_function(
    "utility_kalman_filter", {arg("values"), arg("level_process_variance") = 0.05,
                              arg("trend_process_variance") = 0.005, arg("observation_variance") = 1.0,
                              arg("horizon") = std::uint64_t{0}, arg("interval_z") = engine::kalman_default_interval_z});
const Function<&local_level_kalman_filter> local_level_kalman_filter_function(
    "utility_local_level_kalman_filter",
    {arg("values"), arg("level_process_variance") = 0.05, arg("observation_variance") = 1.0,
     arg("horizon") = std::uint64_t{0}, arg("interval_z") = engine::kalman_default_interval_z});

}  // namespace

const FunctionDef& utility_kalman_filter = kalman_filter_function;
const FunctionDef& utility_local_level_kalman_filter = local_level_kalman_filter_function;

}  // namespace vantrel::py::forecasting
