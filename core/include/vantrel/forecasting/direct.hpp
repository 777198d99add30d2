#pragma once

// The direct multi-horizon forecaster: one boosted regressor per forecast step h, trained on the lag
// features of an origin and the target observed h rows later; every step of a forecast is computed
// from the same observed history, nothing predicted is fed back. Also the pieces the rectified
// recursive forecaster shares with it. Failures throw core::ModelError (invalid input).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/core/booster/model.hpp"
#include "vantrel/core/config/training_config.hpp"
#include "vantrel/core/data/dataset.hpp"
#include "vantrel/forecasting/lag_features/config.hpp"
#include "vantrel/forecasting/model.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::forecasting {

// "{model} lag configuration requires at least {} prior observations per training row, but the
// shortest series can provide at most {}" when the shortest series minus `horizon` rows (0 when
// shorter) is below the recipe's required prior observations.
void check_horizon_history(const ForecastFrame& frame, const LagFeatureBuilder& builder, std::uint64_t horizon,
                           std::string_view model);

// Training rows of one horizon as a dataset with an all-numeric schema named by the recipe's columns.
struct HorizonDataset {
  core::Dataset dataset;
  std::vector<double> targets;
};
// "not enough history to build direct forecast training rows" without rows; then the dataset's and
// the schema's own failures.
HorizonDataset assemble_horizon_dataset(std::size_t rows, std::vector<double> values, std::vector<double> targets,
                                        const std::vector<std::string>& feature_names);

// One regressor fitted (without sample weights) on a copy of the configuration, on `backend_name`.
struct HorizonModel {
  core::Model model;
  std::uint64_t training_rows = 0;
};
HorizonModel fit_one_horizon(const core::TrainingConfig& config, std::string_view backend_name,
                             const HorizonDataset& data);

// The pairs (features of origin t, target of row t + h) of every series; origins whose history is too
// short for the recipe are skipped.
HorizonDataset build_direct_training_rows(const ForecastFrame& frame, const LagFeatureBuilder& builder,
                                          std::uint64_t horizon);

struct DirectFittedState {
  ForecastFrequency frequency = ForecastFrequency::Daily;
  std::vector<core::Model> models;  // element h - 1 predicts h steps ahead
  std::vector<std::uint64_t> training_rows_by_horizon;
  // The training frame; its series are the histories every forecast starts from.
  ForecastFrame training_frame;
  // Each model's plain axis trees in compiled form, when it has only such trees.
  std::vector<std::optional<core::FlatModel>> flat_models;
};

class VantrelDirectForecaster final : public CopyableForecastingModel<VantrelDirectForecaster> {
 public:
  // The backend name (resolved once, for the dense operation), then the recipe.
  VantrelDirectForecaster(LagFeatureConfig lag_config, core::TrainingConfig booster_config,
                          std::string_view backend_name);

  // Through the forecaster interface one horizon is trained.
  void fit(const ForecastFrame& frame) override { fit_horizons(frame, 1); }
  // "vantrel_direct requires observed finite targets; ...", "vantrel_direct requires a regular
  // ForecastFrame; ...", "forecast horizon must be positive", the history check; the fitted state is
  // replaced only when every horizon succeeded.
  void fit_horizons(const ForecastFrame& frame, std::uint64_t horizon);

  // "forecast horizon must be positive", "forecaster must be fitted before predict", "direct
  // forecaster was fitted for {} horizons but {} were requested".
  ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "vantrel_direct"; }
  // {"backend", "booster_config", "feature_names", "lag_config", "model", "strategy"}, and once
  // fitted "fitted_horizon", "training_rows_by_horizon".
  json::Value metadata_json() const override;

  const LagFeatureBuilder& lag_builder() const noexcept { return lag_builder_; }
  const core::TrainingConfig& booster_config() const noexcept { return booster_config_; }
  const accel::BackendSelection& backend() const noexcept { return backend_; }
  const std::optional<DirectFittedState>& fitted() const noexcept { return fitted_; }

 private:
  core::TrainingConfig booster_config_;
  LagFeatureBuilder lag_builder_;
  accel::BackendSelection backend_;
  std::optional<DirectFittedState> fitted_;
};

}  // namespace vantrel::forecasting
