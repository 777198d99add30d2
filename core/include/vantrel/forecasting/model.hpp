#pragma once

// The interface through which every native forecaster is fitted, asked for forecasts and described
// without its concrete type being known. Automatic selection, the expert bank, the ensembles, the
// target-transform wrappers and the backtester hold forecasters as owned objects of this type.

#include <cstdint>
#include <memory>
#include <string_view>

#include "vantrel/json/value.hpp"

namespace vantrel::forecasting {

class ForecastFrame;
class ForecastResult;

class ForecastingModel {
 public:
  virtual ~ForecastingModel() = default;

  // Fits every series of the frame and replaces any earlier fitted state; a failed fit throws
  // core::ModelError and leaves the previous state unless the implementer says otherwise.
  virtual void fit(const ForecastFrame& frame) = 0;

  // One prediction per fitted series and horizon 1..horizon, horizon 1 being the step after the
  // series' last fitted timestamp, each labelled with name(). Horizon 0 fails with "forecast
  // horizon must be positive"; an unfitted model fails with an invalid-input error of its own.
  virtual ForecastResult predict(std::uint64_t horizon) const = 0;

  // The model identifier; constant for the life of the object, fitted or not.
  virtual std::string_view name() const = 0;

  // A JSON object describing the configuration and, once fitted, the fitted choices. Never fails
  // for bad state: before fit the fitted entries are absent, null or empty.
  virtual json::Value metadata_json() const = 0;

  // An independent copy, configuration and fitted state included. The backtester fits one per fold
  // while the original stays untouched, so copies must share no mutable state with it.
  virtual std::unique_ptr<ForecastingModel> clone() const = 0;

 protected:
  ForecastingModel() = default;
  ForecastingModel(const ForecastingModel&) = default;
  ForecastingModel& operator=(const ForecastingModel&) = default;
};

using ForecastingModelPtr = std::unique_ptr<ForecastingModel>;

// clone() through the copy constructor, for implementers whose members copy deeply on their own:
//   class NaiveModel final : public CopyableForecastingModel<NaiveModel> { ... };
template <class Derived>
class CopyableForecastingModel : public ForecastingModel {
 public:
  std::unique_ptr<ForecastingModel> clone() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }
};

}  // namespace vantrel::forecasting
