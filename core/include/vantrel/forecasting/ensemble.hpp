#pragma once

// The weighted ensemble: named member forecasters with normalised non-negative weights. A forecast
// row's mean is the weighted sum of the members' means, its interval bounds the weighted sums of
// their bounds, and when any member reports details every row carries one listing each member's
// contribution. Model identifier "weighted_ensemble". Failures throw core::ModelError (invalid
// input).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/forecasting/model.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::forecasting {

struct WeightedEnsembleMember {
  std::string name;
  ForecastingModelPtr model;
  double weight = 0.0;
};

struct WeightedMemberForecast {
  std::string name;
  double weight = 0.0;
  ForecastResult result;
};

// The model a member holds for a forecaster given to the ensemble: a copy of it, configuration and
// fitted state included. The direct and the rectified recursive forecasters, whose interface fit
// trains a single horizon, are put behind the fixed-horizon adapter (named as they are) with
// `fit_horizon` horizons: the caller's own count, else the horizons of their last fit, else 1, so
// that a multi-step ensemble forecast reaches them.
ForecastingModelPtr weighted_ensemble_member_model(const ForecastingModel& model,
                                                   std::optional<std::uint64_t> fit_horizon);

class NativeWeightedEnsembleForecaster {
 public:
  // Resolves the backend for the dense operation (its failure is the accelerator's message), then
  // "weighted ensemble requires at least one member", per member "weighted ensemble member names
  // must be non-empty", "duplicate weighted ensemble member name '{}'", "weighted ensemble weights
  // must be finite and non-negative", then "weighted ensemble requires at least one positive
  // weight". Weights are divided by the largest, then by the sum of those quotients. Zero-weight
  // members are kept (fitted, listed, never predicted).
  NativeWeightedEnsembleForecaster(std::vector<WeightedEnsembleMember> members, std::string_view backend);

  // Fits every member's model on the frame, in parallel, zero-weight members included; the failure
  // of the lowest failing member is reported unchanged.
  void fit_members(const ForecastFrame& frame);

  // "forecast horizon must be positive"; the positive-weight members predict in parallel (a
  // member's failure is passed on unchanged, the lowest failing member's), then
  // aggregate_member_forecasts.
  ForecastResult predict(std::uint64_t horizon) const;

  // {"backend", "model": "weighted_ensemble", "weights": name -> normalised weight}.
  json::Value metadata_json() const;

  const std::vector<WeightedEnsembleMember>& members() const noexcept { return members_; }
  const accel::BackendSelection& backend() const noexcept { return backend_; }

 private:
  std::vector<WeightedEnsembleMember> members_;
  accel::BackendSelection backend_;
};

// The members' forecasts combined under `model`. "ensemble member '{}' produced duplicate forecast
// index values", "ensemble member '{}' produced a mismatched forecast index", "ensemble member '{}'
// produced mismatched interval levels or indices", the result constructor's checks, and on the
// accelerated path (a backend other than "cpu" and members x rows >= 16384) the accelerator's
// messages.
ForecastResult aggregate_member_forecasts(std::vector<WeightedMemberForecast> forecasts, std::string_view model,
                                          const accel::BackendSelection& backend);

}  // namespace vantrel::forecasting
