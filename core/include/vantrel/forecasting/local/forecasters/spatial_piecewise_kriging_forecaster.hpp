#pragma once
// The spatial piecewise kriging forecaster: a panel of series at fixed points of the plane, ending at
// one cutoff. A piecewise linear seasonal base model is fitted to every series and corrected by
// ordinary kriging across the series in one of three modes:
//  - kriged_regressors: named covariates are replaced at every timestamp by their kriged field and
//    enter the base model as extra regressors; forecasts carry each series' value at the cutoff;
//  - residual_kriging: every series' last in-sample residual is predicted from the other series'
//    and added to its forecasts, shrunk with the horizon, its intervals widened by the kriging
//    spread;
//  - hybrid: both.
// Every prediction carries a detail explaining it. Driven directly by its Python class; it is not a
// ForecastingModel. Failures are core::ModelError (invalid input).

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/forecasting/kriging/config.hpp"
#include "vantrel/forecasting/kriging/prediction.hpp"
#include "vantrel/forecasting/local/configuration.hpp"
#include "vantrel/forecasting/local/forecasters/kriging_forecaster.hpp"
#include "vantrel/forecasting/local/forecasters/piecewise_forecaster.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::forecasting {

enum class SpatialPiecewiseKrigingMode : std::uint8_t { KrigedRegressors = 0, ResidualKriging = 1, Hybrid = 2 };

// Trimmed, ASCII letters lowered, "-" read as "_"; "regressors" and "residual" are short names:
// "unsupported spatial piecewise kriging mode {}; expected kriged_regressors, residual_kriging, or
// hybrid" (the normalised text).
SpatialPiecewiseKrigingMode parse_spatial_piecewise_kriging_mode(std::string_view text);
std::string_view spatial_piecewise_kriging_mode_name(SpatialPiecewiseKrigingMode mode);

// The base configuration used when the caller gives none: the defaults with their own seed.
PiecewiseLinearSeasonalConfig spatial_piecewise_default_base_config();

struct SpatialPiecewiseKrigingSettings {
  PiecewiseLinearSeasonalConfig base_config = spatial_piecewise_default_base_config();
  OrdinaryKrigingConfig kriging_config;
  std::vector<std::string> spatial_regressors;
  std::vector<KrigingCoordinate> coordinates;  // of a repeated series id the last wins
  double residual_shrinkage = 1.0;  // the correction of step h is multiplied by residual_shrinkage^(h - 1)
  bool allow_neighbor_fallback = false;  // too few neighbours: no correction instead of a failure
  SpatialPiecewiseKrigingMode mode = SpatialPiecewiseKrigingMode::ResidualKriging;
};

struct FittedSpatialPiecewiseKrigingState {
  PiecewiseLinearSeasonalForecaster base;  // fitted on the training frame (its history frame)
  std::vector<std::string> series;         // ascending: the observation order of residual kriging
  std::map<std::string, double, std::less<>> residual_by_series;  // each series' last residual
  std::map<std::string, ForecastTimestamp, std::less<>> cutoff_by_series;
  json::Value fit_metadata;  // {"cutoffs", "residual_rmse", "runtime_seconds"}

  // The frame the base model was fitted on (with kriged regressor values in the kriged modes).
  const ForecastFrame& training_frame() const { return *base.fitted()->history_frame; }
};

// One series' kriged residual correction; neighbour indices are positions in the fitted series.
struct ResidualCorrection {
  OrdinaryKrigingPrediction prediction;
  bool fallback = false;
};

class SpatialPiecewiseKrigingForecaster {
 public:
  static constexpr std::string_view model_name = "spatial_piecewise_kriging";

  // Checks, in order: the kriging configuration, "spatial piecewise kriging coordinates must not be
  // empty", per series id "spatial piecewise kriging series ids must not be empty" and "spatial
  // piecewise kriging coordinate for series {} must be finite", "residual_shrinkage must be finite
  // and in [0, 1]", "kriged_regressors and hybrid modes require at least one spatial_regressor",
  // "spatial_regressors must not contain duplicates", per regressor "spatial_regressors must not
  // contain empty names" and "future spatial regressor {} would leak future observations", the base
  // configuration, then the backend name.
  SpatialPiecewiseKrigingForecaster(SpatialPiecewiseKrigingSettings settings, std::string_view backend_name);

  // Observed targets, a common cutoff and a coordinate for every series; a failed fit leaves the
  // forecaster as it was.
  void fit(const ForecastFrame& frame);
  // The horizon first, then the fitted state. Predictions, widened intervals and details.
  ForecastResult predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;

  // The base model's configuration: the base configuration with, in the kriged modes, every spatial
  // regressor appended to its extra regressors.
  PiecewiseLinearSeasonalConfig base_config_for_fit() const;

  const SpatialPiecewiseKrigingSettings& settings() const noexcept { return settings_; }
  const std::map<std::string, KrigingPoint, std::less<>>& coordinates() const noexcept { return coordinates_; }
  const accel::BackendSelection& backend() const noexcept { return backend_; }
  const std::optional<FittedSpatialPiecewiseKrigingState>& fitted() const noexcept { return fitted_; }

 private:
  ForecastFrame krige_spatial_regressors(const ForecastFrame& frame) const;
  std::map<std::string, ResidualCorrection, std::less<>> krige_residual_corrections() const;

  SpatialPiecewiseKrigingSettings settings_;
  std::map<std::string, KrigingPoint, std::less<>> coordinates_;
  accel::BackendSelection backend_;
  std::optional<FittedSpatialPiecewiseKrigingState> fitted_;
};

// The base configuration of the forecaster's base model (base_config_for_fit).
PiecewiseLinearSeasonalConfig spatial_piecewise_base_config(const SpatialPiecewiseKrigingForecaster& forecaster);

}  // namespace vantrel::forecasting
