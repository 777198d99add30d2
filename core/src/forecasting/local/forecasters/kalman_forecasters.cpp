#include "vantrel/forecasting/local/forecasters/kalman_forecasters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "forecasting/json_values.hpp"
#include "forecasting/local/forecasters/unfitted.hpp"
#include "forecasting/local/per_series.hpp"
#include "forecasting/local/algorithms/kalman_series_errors.hpp"
#include "vantrel/core/error.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

using detail::kUnfitted;

void check_grid(const std::vector<double>& grid, std::string_view name) {
  if (grid.empty()) throw_invalid_input("auto_kalman " + std::string(name) + " must not be empty");
  for (const double value : grid) {
    if (!(value > 0.0 && std::isfinite(value))) {
      throw_invalid_input("auto_kalman " + std::string(name) + " values must be positive finite numbers");
    }
  }
}

void check_window(std::optional<std::uint64_t> window, std::string_view model) {
  if (window && *window == 0) {
    throw_invalid_input(std::string(model) + " validation_window must be positive when provided");
  }
}

using detail::optional_count;

std::optional<std::size_t> window_size(std::optional<std::uint64_t> window) {
  if (!window) return std::nullopt;
  // A window no series can hold fails as too long for the first series, whatever its exact value.
  return static_cast<std::size_t>(std::min<std::uint64_t>(*window, std::numeric_limits<std::size_t>::max()));
}

json::Object trend_variances_object(const KalmanVariances& v) {
  json::Object out;
  out["level_process_variance"] = json::Value(v.level_process_variance);
  out["trend_process_variance"] = json::Value(v.trend_process_variance);
  out["observation_variance"] = json::Value(v.observation_variance);
  return out;
}

json::Object level_variances_object(const LocalLevelKalmanVariances& v) {
  json::Object out;
  out["level_process_variance"] = json::Value(v.level_process_variance);
  out["observation_variance"] = json::Value(v.observation_variance);
  return out;
}

// The metadata of an automatic forecaster: its window, the selected variances (null before a fit)
// and every candidate's variances with its holdout scores.
template <class Score, class VariancesOf>
json::Value selection_metadata(std::string_view model, std::optional<std::uint64_t> window, json::Value selected,
                               const std::vector<Score>& scores, VariancesOf variances_of) {
  json::Object out;
  out["model"] = json::Value(model);
  out["validation_window"] = optional_count(window);
  out["selected_params"] = std::move(selected);
  json::Array entries;
  entries.reserve(scores.size());
  for (const Score& score : scores) {
    json::Object entry = variances_of(score);
    entry["mse"] = json::Value(score.mse);
    entry["negative_log_likelihood"] = json::Value(score.negative_log_likelihood);
    entries.push_back(json::Value(std::move(entry)));
  }
  out["validation_scores"] = json::Value(std::move(entries));
  return json::Value(std::move(out));
}

}  // namespace

// ---- local linear trend --------------------------------------------------------------------------

KalmanForecaster::KalmanForecaster(const KalmanVariances& variances) : variances_(variances) {
  validate_kalman_variances(variances_);
}

void KalmanForecaster::fit(const ForecastFrame& frame) {
  require_observed_targets(frame, name());
  require_regular_frame(frame, name());
  fit_panel(frame.frequency(), local_panel(frame));
}

void KalmanForecaster::fit_panel(ForecastFrequency frequency, const LocalPanel& panel) {
  fitted_ = detail::fit_each_series<KalmanSeriesState>(
      frequency, panel, [&](const std::string& id, std::span<const double> values) {
        if (values.size() < 2) {
          throw_invalid_input("series " + id + " requires at least two rows for local-linear kalman forecasting");
        }
        validate_kalman_variances(variances_);
        const KalmanSummary summary = detail::with_series_prefix(id, [&] { return kalman_filter_summary(values, variances_); });
        return KalmanSeriesState{summary.final_state.level, summary.final_state.trend};
      });
}

ForecastResult KalmanForecaster::predict(std::uint64_t horizon) const { return predict_as(horizon, name()); }

ForecastResult KalmanForecaster::predict_as(std::uint64_t horizon, std::string_view model) const {
  require_positive_horizon(horizon);
  if (!fitted_) throw_invalid_input(kUnfitted);
  return detail::predict_each_series(*fitted_, horizon, model,
                                     [](const KalmanSeriesState& state, std::span<double> means) {
                                       for (std::size_t k = 0; k < means.size(); ++k) {
                                         means[k] = static_cast<double>(k + 1) * state.trend + state.level;
                                       }
                                     });
}

json::Value KalmanForecaster::metadata_json() const {
  json::Object out = trend_variances_object(variances_);
  out["model"] = json::Value(name());
  return json::Value(std::move(out));
}

// ---- local level ---------------------------------------------------------------------------------

LocalLevelKalmanForecaster::LocalLevelKalmanForecaster(const LocalLevelKalmanVariances& variances)
    : variances_(validate_local_level_kalman_variances(variances.level_process_variance,
                                                       variances.observation_variance)) {}

void LocalLevelKalmanForecaster::fit(const ForecastFrame& frame) {
  require_observed_targets(frame, name());
  require_regular_frame(frame, name());
  fit_panel(frame.frequency(), local_panel(frame));
}

void LocalLevelKalmanForecaster::fit_panel(ForecastFrequency frequency, const LocalPanel& panel) {
  const double q = variances_.level_process_variance;
  const double r = variances_.observation_variance;
  fitted_ = detail::fit_each_series<LocalLevelKalmanSeriesState>(
      frequency, panel, [&](const std::string& id, std::span<const double> values) {
        if (values.empty()) {
          throw_invalid_input("series " + id + " requires at least one row for local level kalman forecasting");
        }
        validate_local_level_kalman_variances(q, r);
        const auto summary = detail::with_series_prefix(id, [&] { return local_level_kalman_filter_summary(values, q, r); });
        return LocalLevelKalmanSeriesState{summary.final_state.level};
      });
}

ForecastResult LocalLevelKalmanForecaster::predict(std::uint64_t horizon) const {
  return predict_as(horizon, name());
}

ForecastResult LocalLevelKalmanForecaster::predict_as(std::uint64_t horizon, std::string_view model) const {
  require_positive_horizon(horizon);
  if (!fitted_) throw_invalid_input(kUnfitted);
  return detail::predict_each_series(*fitted_, horizon, model,
                                     [](const LocalLevelKalmanSeriesState& state, std::span<double> means) {
                                       for (double& mean : means) mean = state.level;
                                     });
}

json::Value LocalLevelKalmanForecaster::metadata_json() const {
  json::Object out = level_variances_object(variances_);
  out["model"] = json::Value(name());
  return json::Value(std::move(out));
}

// ---- automatic -----------------------------------------------------------------------------------

KalmanVarianceGrids default_kalman_variance_grids() {
  return {{0.001, 0.01, 0.05, 0.1}, {0.0001, 0.001, 0.005, 0.01}, {0.1, 0.5, 1.0, 2.0}};
}

AutoKalmanForecaster::AutoKalmanForecaster(KalmanVarianceGrids grids, std::optional<std::uint64_t> validation_window)
    : grids_(std::move(grids)), validation_window_(validation_window) {
  check_grid(grids_.level_process_variance, "level_process_variance_grid");
  check_grid(grids_.trend_process_variance, "trend_process_variance_grid");
  check_grid(grids_.observation_variance, "observation_variance_grid");
  check_window(validation_window_, name());
}

AutoKalmanForecaster AutoKalmanForecaster::with_defaults() {
  return AutoKalmanForecaster(default_kalman_variance_grids(), std::nullopt);
}

void AutoKalmanForecaster::fit(const ForecastFrame& frame) {
  require_observed_targets(frame, name());
  require_regular_frame(frame, name());
  const LocalPanel panel = local_panel(frame);
  KalmanSelection selection =
      select_kalman_variances(panel.series, grids_.level_process_variance, grids_.trend_process_variance,
                              grids_.observation_variance, window_size(validation_window_));
  // The refit is the plain forecaster's own fit, with its checks and messages ("kalman").
  KalmanForecaster inner(selection.selected);
  require_observed_targets(frame, inner.name());
  require_regular_frame(frame, inner.name());
  inner.fit_panel(frame.frequency(), panel);
  selected_ = selection.selected;
  validation_scores_ = std::move(selection.validation_scores);
  fitted_ = std::move(inner);
}

ForecastResult AutoKalmanForecaster::predict(std::uint64_t horizon) const {
  if (!fitted_) throw_invalid_input(kUnfitted);
  return fitted_->predict_as(horizon, name());
}

json::Value AutoKalmanForecaster::metadata_json() const {
  const auto variances = [](const KalmanValidationScore& score) {
    return trend_variances_object(
        {score.level_process_variance, score.trend_process_variance, score.observation_variance});
  };
  return selection_metadata(name(), validation_window_,
                            selected_ ? json::Value(trend_variances_object(*selected_)) : json::Value(),
                            validation_scores_, variances);
}

AutoLocalLevelKalmanForecaster::AutoLocalLevelKalmanForecaster(std::vector<double> level_process_variance_grid,
                                                               std::vector<double> observation_variance_grid,
                                                               std::optional<std::uint64_t> validation_window)
    : level_grid_(std::move(level_process_variance_grid)),
      observation_grid_(std::move(observation_variance_grid)),
      validation_window_(validation_window) {
  check_grid(level_grid_, "level_process_variance_grid");
  check_grid(observation_grid_, "observation_variance_grid");
  check_window(validation_window_, name());
}

AutoLocalLevelKalmanForecaster AutoLocalLevelKalmanForecaster::with_defaults() {
  KalmanVarianceGrids grids = default_kalman_variance_grids();
  return AutoLocalLevelKalmanForecaster(std::move(grids.level_process_variance),
                                        std::move(grids.observation_variance), std::nullopt);
}

void AutoLocalLevelKalmanForecaster::fit(const ForecastFrame& frame) {
  require_observed_targets(frame, name());
  require_regular_frame(frame, name());
  const LocalPanel panel = local_panel(frame);
  LocalLevelKalmanSelection selection =
      select_local_level_kalman_variances(panel.series, level_grid_, observation_grid_, window_size(validation_window_));
  LocalLevelKalmanForecaster inner(selection.selected);
  require_observed_targets(frame, inner.name());
  require_regular_frame(frame, inner.name());
  inner.fit_panel(frame.frequency(), panel);
  selected_ = selection.selected;
  validation_scores_ = std::move(selection.validation_scores);
  fitted_ = std::move(inner);
}

ForecastResult AutoLocalLevelKalmanForecaster::predict(std::uint64_t horizon) const {
  if (!fitted_) throw_invalid_input(kUnfitted);
  return fitted_->predict_as(horizon, name());
}

json::Value AutoLocalLevelKalmanForecaster::metadata_json() const {
  const auto variances = [](const LocalLevelKalmanValidationScore& score) {
    return level_variances_object({score.level_process_variance, score.observation_variance});
  };
  return selection_metadata(name(), validation_window_,
                            selected_ ? json::Value(level_variances_object(*selected_)) : json::Value(),
                            validation_scores_, variances);
}

}  // namespace vantrel::forecasting
