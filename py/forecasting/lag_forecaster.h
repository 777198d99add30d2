// VantrelLagForecaster's native value, which the backtester and the weighted ensemble copy.
#pragma once

#include <optional>
#include <vector>

#include <vantrel/forecasting/global.hpp>

#include "boosting/tree_options.h"
#include "forecasting/lag_arguments.h"

namespace vantrel::py::forecasting {

struct LagForecasterState {
  // The constructor's arguments; `model` is built from them and is always present in an object.
  LagFeatureArguments features;
  bool recursive = true;
  std::optional<std::vector<double>> prediction_interval_levels;
  boosting::TreeOptionState booster;
  TargetArguments target;
  std::optional<vantrel::forecasting::VantrelLagForecaster> model;
};

// The object's forecaster.
const vantrel::forecasting::ForecastingModel& forecasting_model(const LagForecasterState& state);

}  // namespace vantrel::py::forecasting
