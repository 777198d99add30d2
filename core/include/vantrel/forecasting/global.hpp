#pragma once

// The global boosted lag forecaster: one gradient-boosted regressor trained on the lag-feature rows
// of every series of a frame, forecasting step by step, each forecast becoming the newest
// observation of the next step's features. Failures throw core::ModelError (invalid input) with
// the sentences below, or pass on those of the lag rows, the timestamp arithmetic, the dataset and
// the boosting engine.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/core/booster/model.hpp"
#include "vantrel/core/config/training_config.hpp"
#include "vantrel/forecasting/lag_features/config.hpp"
#include "vantrel/forecasting/lag_features/rows.hpp"
#include "vantrel/forecasting/model.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/forecasting/series_histories.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::forecasting {

// What the regressor learns per row: the target itself, its change from the previous observation,
// or its change from the observation one season earlier.
struct TargetMode {
  enum class Kind : std::uint8_t { Level, DeltaFromLast, SeasonalDelta };
  Kind kind = Kind::Level;
  std::uint64_t season_length = 0;  // SeasonalDelta only

  static TargetMode level() { return {Kind::Level, 0}; }
  static TargetMode delta_from_last() { return {Kind::DeltaFromLast, 0}; }
  static TargetMode seasonal_delta(std::uint64_t season_length) { return {Kind::SeasonalDelta, season_length}; }

  friend bool operator==(const TargetMode&, const TargetMode&) = default;
};

// "level", "delta_from_last", "seasonal_delta_{season_length}".
std::string target_mode_text(const TargetMode& mode);

// Known-future covariates: series id -> timestamp -> covariate values.
using KnownFutureCovariates = std::map<std::string, std::map<ForecastTimestamp, Covariates>, std::less<>>;
// Each row's covariates under its series id and timestamp (targets not read).
KnownFutureCovariates known_future_covariates_from_frame(const ForecastFrame& frame);

// The row of a one-series frame made from plain values: series "__single__", no covariates.
ForecastRow single_series_row(double target, ForecastTimestamp timestamp);

// One weight per training row: 2^(-(n - j) / half_life), n the row's series length and j the row's
// 1-based position in it, divided by the mean weight; nothing without a half-life.
std::optional<std::vector<double>> recency_sample_weights(std::span<const LagTrainingRow> rows,
                                                          const SeriesHistories& histories,
                                                          std::optional<std::uint64_t> half_life);

// What a successful fit keeps.
struct LagForecasterFit {
  core::Model model;
  // The frame of the fit: its frequency steps the forecasts, and its series (frame.series()) are the
  // series histories that seed every recursive forecast.
  ForecastFrame training_frame;
  std::uint64_t training_rows = 0;
  // The model's plain axis trees in compiled form, when it has only such trees (same leaves, same
  // sums as walking the model).
  std::optional<core::FlatModel> flat_model;
};

class VantrelLagForecaster final : public CopyableForecastingModel<VantrelLagForecaster> {
 public:
  // Checks, in order: "seasonal_delta target mode requires a positive season length", "exponential
  // recency half_life must be positive", the backend name (resolved once, for the dense operation;
  // the accelerator's message) and the recipe (build_lag_feature_layout).
  VantrelLagForecaster(LagFeatureConfig lag_config, core::TrainingConfig booster_config, TargetMode target_mode,
                       std::optional<std::uint64_t> recency_half_life, std::string_view backend_name);

  // "vantrel_lag requires observed finite targets; ...", "vantrel_lag requires a regular
  // ForecastFrame; ...", "vantrel_lag lag configuration requires at least {} prior observations per
  // training row, but the shortest series can provide at most {}", "not enough history to build lag
  // training rows", "not enough target history to build lag training rows for the configured target
  // mode", "series {} has {} rows but the seasonal_delta target mode needs at least {} to forecast".
  // A failed fit leaves the forecaster as it was.
  void fit(const ForecastFrame& frame) override;

  // "forecast horizon must be positive", "forecaster must be fitted before predict", "series {} does
  // not have enough seasonal history", "vantrel_lag produced a non-finite forecast for series {} at
  // {}". Every fitted series, steps 1 .. horizon after its last row.
  ForecastResult predict(std::uint64_t horizon) const override;
  // The same with covariates known for future steps: a step whose (series, timestamp) the map holds
  // reads its covariates from there, and carries them on.
  ForecastResult predict_with_known_future(std::uint64_t horizon, const KnownFutureCovariates& known_future) const;

  std::string_view name() const override { return "vantrel_lag"; }
  // {"backend", "booster_config", "feature_names", "lag_config", "model", "sample_weight_mode",
  // "target_mode"}, and once fitted "native_model_metadata", "series_count", "training_rows".
  json::Value metadata_json() const override;

  // One series' recursive forecast (the per-series unit of work): `rows` are its fitted rows.
  std::vector<ForecastPrediction> forecast_series_recursive(std::string_view series_id,
                                                            std::span<const ForecastRow> rows, std::uint64_t horizon,
                                                            const KnownFutureCovariates* known_future) const;

  const LagFeatureBuilder& lag_builder() const noexcept { return lag_builder_; }
  const core::TrainingConfig& booster_config() const noexcept { return booster_config_; }
  const TargetMode& target_mode() const noexcept { return target_mode_; }
  std::optional<std::uint64_t> recency_half_life() const noexcept { return recency_half_life_; }
  const accel::BackendSelection& backend() const noexcept { return backend_; }
  const std::optional<LagForecasterFit>& fitted() const noexcept { return fitted_; }

 private:
  ForecastResult predict_impl(std::uint64_t horizon, const KnownFutureCovariates* known_future) const;

  std::optional<std::uint64_t> recency_half_life_;
  TargetMode target_mode_;
  core::TrainingConfig booster_config_;
  std::optional<LagForecasterFit> fitted_;
  LagFeatureBuilder lag_builder_;
  accel::BackendSelection backend_;
};

}  // namespace vantrel::forecasting
