// NeuralPanelForecaster: the decomposable panel forecaster (trend, seasonalities, events, regressors
// and two small networks), fitted on a ForecastFrame and kept as JSON text.
#include <string>

#include <vantrel/neural/forecasting/neural_panel.hpp>

#include "neural/forecaster_methods.h"
#include "neural/neural.h"
#include "neural/panel_options.h"

namespace vantrel::py::neural {
namespace neural_panel_binding {
namespace {

using M = engine::NeuralPanelForecaster;

std::string to_json(const M& self) {
  return without_gil([&] { return self.to_json(); });
}

// A stored backend this machine lacks is resolved again by the reader, giving the CPU.
M from_json(std::string value) {
  return without_gil([&] { return M::from_json(value); });
}

const Class<M> panel_class =
    Class<M>("NeuralPanelForecaster")
        .subclassable()
        .constructor<&NeuralPanelConstructor::panel>(neural_panel_args())
        .method<&fit<M>>("fit", {arg("frame")})
        .method<&predict<M>>("predict", {arg("horizon")})
        .method<&components_json<M>>("components_json", {arg("horizon"), arg("frame") = none})
        .method<&history_components_json<M>>("history_components_json")
        .method<&predict_with_known_future<M>>("predict_with_known_future", {arg("horizon"), arg("frame")})
        .method<&quantiles_json<M>>("quantiles_json", {arg("horizon")})
        .method<&metadata_json<M>>("metadata_json")
        .method<&to_json>("to_json")
        .class_method<&from_json>("from_json", {arg("value")});

}  // namespace
}  // namespace neural_panel_binding

const ClassDef& neural_panel_forecaster = neural_panel_binding::panel_class;

}  // namespace vantrel::py::neural
