#pragma once
// The Kalman forecasters: every series filtered on its own with fixed variances (local linear trend,
// local level), or with variances chosen for the whole frame by a holdout grid search. A series'
// forecast continues its final filtered state: level + h * trend, or the flat level.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/local/algorithms/kalman_filter.hpp"
#include "vantrel/forecasting/local/algorithms/kalman_selection.hpp"
#include "vantrel/forecasting/local/fitted_series.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"
#include "vantrel/forecasting/model.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"

namespace vantrel::forecasting {

// The final filtered state of one series (its last timestamp is kept beside it).
struct KalmanSeriesState {
  double level = 0.0;
  double trend = 0.0;
  friend bool operator==(const KalmanSeriesState&, const KalmanSeriesState&) = default;
};

struct LocalLevelKalmanSeriesState {
  double level = 0.0;
  friend bool operator==(const LocalLevelKalmanSeriesState&, const LocalLevelKalmanSeriesState&) = default;
};

class KalmanForecaster final : public CopyableForecastingModel<KalmanForecaster> {
 public:
  // "{} must be positive and finite" for the first invalid variance (level, trend, observation).
  explicit KalmanForecaster(const KalmanVariances& variances);

  void fit(const ForecastFrame& frame) override;
  // The horizon first, then the fitted state.
  ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "kalman"; }
  json::Value metadata_json() const override;

  // predict, with the predictions labelled `model`.
  ForecastResult predict_as(std::uint64_t horizon, std::string_view model) const;

  const KalmanVariances& variances() const { return variances_; }
  const std::optional<FittedSeriesSet<KalmanSeriesState>>& fitted() const { return fitted_; }

 private:
  friend class AutoKalmanForecaster;
  void fit_panel(ForecastFrequency frequency, const LocalPanel& panel);

  KalmanVariances variances_;
  std::optional<FittedSeriesSet<KalmanSeriesState>> fitted_;
};

class LocalLevelKalmanForecaster final : public CopyableForecastingModel<LocalLevelKalmanForecaster> {
 public:
  // "{} must be positive and finite" for the first invalid variance (level, observation).
  explicit LocalLevelKalmanForecaster(const LocalLevelKalmanVariances& variances);

  void fit(const ForecastFrame& frame) override;
  ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "local_level_kalman"; }
  json::Value metadata_json() const override;

  ForecastResult predict_as(std::uint64_t horizon, std::string_view model) const;

  const LocalLevelKalmanVariances& variances() const { return variances_; }
  const std::optional<FittedSeriesSet<LocalLevelKalmanSeriesState>>& fitted() const { return fitted_; }

 private:
  friend class AutoLocalLevelKalmanForecaster;
  void fit_panel(ForecastFrequency frequency, const LocalPanel& panel);

  LocalLevelKalmanVariances variances_;
  std::optional<FittedSeriesSet<LocalLevelKalmanSeriesState>> fitted_;
};

struct KalmanVarianceGrids {
  std::vector<double> level_process_variance;
  std::vector<double> trend_process_variance;  // not used by the local-level search
  std::vector<double> observation_variance;
};

// 0.001, 0.01, 0.05, 0.1 / 0.0001, 0.001, 0.005, 0.01 / 0.1, 0.5, 1.0, 2.0.
KalmanVarianceGrids default_kalman_variance_grids();

class AutoKalmanForecaster final : public CopyableForecastingModel<AutoKalmanForecaster> {
 public:
  // Fails at the first of: an empty grid ("auto_kalman {}_grid must not be empty", level, trend,
  // observation), a value that is not positive and finite ("auto_kalman {}_grid values must be
  // positive finite numbers"), a validation_window of 0. Duplicated values stay separate candidates.
  AutoKalmanForecaster(KalmanVarianceGrids grids, std::optional<std::uint64_t> validation_window);
  // The default grids and no window.
  static AutoKalmanForecaster with_defaults();

  void fit(const ForecastFrame& frame) override;
  // The fitted state first, then the horizon.
  ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return auto_kalman_model_name; }
  json::Value metadata_json() const override;

  const KalmanVarianceGrids& grids() const { return grids_; }
  std::optional<std::uint64_t> validation_window() const { return validation_window_; }
  const std::optional<KalmanVariances>& selected_params() const { return selected_; }
  const std::vector<KalmanValidationScore>& validation_scores() const { return validation_scores_; }
  const std::optional<KalmanForecaster>& fitted() const { return fitted_; }

 private:
  KalmanVarianceGrids grids_;
  std::optional<std::uint64_t> validation_window_;
  std::optional<KalmanVariances> selected_;
  std::vector<KalmanValidationScore> validation_scores_;
  std::optional<KalmanForecaster> fitted_;
};

class AutoLocalLevelKalmanForecaster final : public CopyableForecastingModel<AutoLocalLevelKalmanForecaster> {
 public:
  // As AutoKalmanForecaster without the trend grid (its grid messages also begin "auto_kalman"); a
  // window of 0 fails with "auto_local_level_kalman validation_window must be positive when provided".
  AutoLocalLevelKalmanForecaster(std::vector<double> level_process_variance_grid,
                                 std::vector<double> observation_variance_grid,
                                 std::optional<std::uint64_t> validation_window);
  static AutoLocalLevelKalmanForecaster with_defaults();

  void fit(const ForecastFrame& frame) override;
  ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return auto_local_level_kalman_model_name; }
  json::Value metadata_json() const override;

  const std::vector<double>& level_process_variance_grid() const { return level_grid_; }
  const std::vector<double>& observation_variance_grid() const { return observation_grid_; }
  std::optional<std::uint64_t> validation_window() const { return validation_window_; }
  const std::optional<LocalLevelKalmanVariances>& selected_params() const { return selected_; }
  const std::vector<LocalLevelKalmanValidationScore>& validation_scores() const { return validation_scores_; }
  const std::optional<LocalLevelKalmanForecaster>& fitted() const { return fitted_; }

 private:
  std::vector<double> level_grid_;
  std::vector<double> observation_grid_;
  std::optional<std::uint64_t> validation_window_;
  std::optional<LocalLevelKalmanVariances> selected_;
  std::vector<LocalLevelKalmanValidationScore> validation_scores_;
  std::optional<LocalLevelKalmanForecaster> fitted_;
};

}  // namespace vantrel::forecasting
