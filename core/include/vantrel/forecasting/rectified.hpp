#pragma once

// The rectified recursive forecaster: a recursive lag baseline whose step-h forecast is corrected by
// a direct model of that baseline's h-step error (the rectifier of horizon h). The rectifiers learn
// from recursive forecasts made on a holdout at the end of every series by a separate model fitted
// on the rows before it. Failures throw core::ModelError (invalid input).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/core/booster/model.hpp"
#include "vantrel/core/config/training_config.hpp"
#include "vantrel/forecasting/direct.hpp"
#include "vantrel/forecasting/global.hpp"
#include "vantrel/forecasting/lag_features/config.hpp"
#include "vantrel/forecasting/model.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::forecasting {

// The holdout model's recursive forecasts. The origins of a series are its last
// validation_window + 1 rows; each forecasts up to `horizon` steps, as far as the series reaches.
struct HoldoutBaselineForecasts {
  std::uint64_t validation_window = 0;
  std::uint64_t horizon = 0;
  // Per series of the frame (in order), the index of its first origin in the table below.
  std::vector<std::size_t> series_origin_offsets;
  // Origin o of all series, step k: values[o * horizon + k - 1]; NaN past the series' end.
  std::vector<double> values;

  // The forecast made from row `position` of series `series` for `h` steps later, if there is one.
  std::optional<double> forecast(std::size_t series, std::size_t series_length, std::size_t position,
                                 std::uint64_t h) const;
};
// "rectified recursive fitting requires a holdout of at least {} rows while retaining {} training
// rows; shortest series has {} rows", "rectified recursive baseline produced a non-finite forecast
// for series {} at {}".
HoldoutBaselineForecasts collect_holdout_baseline_forecasts(const ForecastFrame& frame,
                                                            const LagFeatureBuilder& builder,
                                                            const core::TrainingConfig& booster_config,
                                                            std::uint64_t horizon, std::string_view backend_name);

// The residual rows of horizon h: features of origin t, target of row t + h minus the holdout
// forecast made from t.
HorizonDataset build_rectified_training_rows(const ForecastFrame& frame, const LagFeatureBuilder& builder,
                                             std::uint64_t horizon, const HoldoutBaselineForecasts& holdout);

struct RectifiedFittedState {
  std::vector<core::Model> rectifiers;  // element h - 1 corrects step h
  std::vector<std::uint64_t> training_rows_by_horizon;
  // The training frame; its series are the histories the corrections are computed from.
  ForecastFrame training_frame;
  std::uint64_t validation_window = 0;
  // Each rectifier's plain axis trees in compiled form, when it has only such trees.
  std::vector<std::optional<core::FlatModel>> flat_rectifiers;
};

class RectifiedRecursiveForecaster final : public CopyableForecastingModel<RectifiedRecursiveForecaster> {
 public:
  // The backend name (resolved once, for the dense operation), the baseline (target mode level, no
  // recency weights, the selected backend), then the recipe.
  RectifiedRecursiveForecaster(LagFeatureConfig lag_config, core::TrainingConfig booster_config,
                               std::string_view backend_name);

  // Through the forecaster interface one rectifier is trained.
  void fit(const ForecastFrame& frame) override { fit_horizons(frame, 1); }
  // "vantrel_rectified_recursive requires observed finite targets; ...", "... requires a regular
  // ForecastFrame; ...", "forecast horizon must be positive", the history check, then the baseline,
  // the holdout and the rectifiers. Baseline, rectifiers and histories are replaced together, only
  // when every step succeeded: a failed fit leaves the forecaster as it was.
  void fit_horizons(const ForecastFrame& frame, std::uint64_t horizon);

  // "forecast horizon must be positive", "forecaster must be fitted before predict", "rectified
  // recursive forecaster was fitted for {} horizons but {} were requested".
  ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "vantrel_rectified_recursive"; }
  // {"backend", "booster_config", "feature_names", "lag_config", "model", "recursive", "strategy"},
  // and once fitted "fitted_horizon", "training_rows_by_horizon", "validation_window".
  json::Value metadata_json() const override;

  const VantrelLagForecaster& baseline() const noexcept { return baseline_; }
  const LagFeatureBuilder& lag_builder() const noexcept { return lag_builder_; }
  const core::TrainingConfig& booster_config() const noexcept { return booster_config_; }
  const accel::BackendSelection& backend() const noexcept { return backend_; }
  const std::optional<RectifiedFittedState>& fitted() const noexcept { return fitted_; }

 private:
  accel::BackendSelection backend_;
  VantrelLagForecaster baseline_;
  core::TrainingConfig booster_config_;
  LagFeatureBuilder lag_builder_;
  std::optional<RectifiedFittedState> fitted_;
};

}  // namespace vantrel::forecasting
