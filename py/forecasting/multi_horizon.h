// The native values of VantrelDirectForecaster and RectifiedRecursiveForecaster, which the weighted
// ensemble copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <vantrel/core/config/training_config.hpp>
#include <vantrel/forecasting/direct.hpp>
#include <vantrel/forecasting/lag_features/config.hpp>
#include <vantrel/forecasting/rectified.hpp>

namespace vantrel::py::forecasting {

template <class Model>
struct MultiHorizonState {
  // The number of horizons `fit` trains.
  std::uint64_t fit_horizon = 1;
  // The constructor's arguments; `model` is built from them and is always present in an object.
  vantrel::forecasting::LagFeatureConfig recipe = vantrel::forecasting::default_lag_feature_config();
  core::TreeOptions booster;
  std::string backend = "cpu";
  std::optional<Model> model;
};

using DirectForecasterState = MultiHorizonState<vantrel::forecasting::VantrelDirectForecaster>;
using RectifiedForecasterState = MultiHorizonState<vantrel::forecasting::RectifiedRecursiveForecaster>;

// The object's forecaster.
template <class Model>
const vantrel::forecasting::ForecastingModel& forecasting_model(const MultiHorizonState<Model>& state);

}  // namespace vantrel::py::forecasting
