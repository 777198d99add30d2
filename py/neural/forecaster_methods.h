// The methods the neural forecaster classes share, written once over the engine's model: inputs
// (the known-future map included) are built with the interpreter lock held, the engine runs without
// it. The engines commit a fit whole on success, so a failed fit leaves the object as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <vantrel/json/codec.hpp>
#include <vantrel/neural/forecasting/lane_neural_panel.hpp>
#include <vantrel/neural/forecasting/neural_panel.hpp>

#include "forecasting/conversions.h"
#include "forecasting/data.h"
#include "frame/frame.h"
#include "neural/panel_options.h"

namespace vantrel::py::neural {

using forecasting::ForecastFrameValue;
using forecasting::ForecastResultValue;

// The panel forecaster whose forecasts a class's views decompose.
inline const engine::NeuralPanelForecaster& panel_of(const engine::NeuralPanelForecaster& model) { return model; }
inline const engine::NeuralPanelForecaster& panel_of(const engine::LaneNeuralPanelForecaster& model) {
  return model.inner();
}

template <class Model>
void fit(Model& self, const ForecastFrameValue& frame) {
  without_gil([&] { self.fit(frame); });
}

template <class Model>
ForecastResultValue predict(const Model& self, std::uint64_t horizon) {
  return without_gil([&] { return self.predict(horizon); });
}

template <class Model>
ForecastResultValue predict_with_known_future(const Model& self, std::uint64_t horizon,
                                              const ForecastFrameValue& frame) {
  const engine::KnownFutureCovariates known = build_known_future_covariates(frame);
  return without_gil([&] { return self.predict_with_known_future(horizon, known); });
}

template <class Model>
std::string metadata_json(const Model& self) {
  return forecasting::compact_json(self.metadata_json());
}

// Indented, as the forecaster's other texts are.
template <class Model>
std::string components_json(const Model& self, std::uint64_t horizon, std::optional<Ref> frame) {
  std::optional<engine::KnownFutureCovariates> known;
  if (frame) {
    Holder holder;
    known = build_known_future_covariates(borrow_argument<ForecastFrameValue>(frame->get(), holder, "frame"));
  }
  return without_gil([&] {
    return json::to_string_pretty(panel_of(self).components(horizon, known ? &*known : nullptr));
  });
}

template <class Model>
std::string history_components_json(const Model& self) {
  return without_gil([&] { return panel_of(self).history_components_json(); });
}

template <class Model>
std::string quantiles_json(const Model& self, std::uint64_t horizon) {
  return without_gil([&] { return panel_of(self).quantiles_json(horizon); });
}

}  // namespace vantrel::py::neural
