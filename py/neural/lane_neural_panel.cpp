// LaneNeuralPanelForecaster: the panel forecaster over lanes named "origin:destination", with lane
// embeddings and graph features, forecasting lanes unseen in fitting through fallbacks. It has no
// stored form. The views of the inner panel answer in that forecaster's words.
#include <cstdint>
#include <string>
#include <vector>

#include <vantrel/neural/forecasting/lane_neural_panel.hpp>

#include "neural/forecaster_methods.h"
#include "neural/neural.h"
#include "neural/panel_options.h"

namespace vantrel::py::neural {
namespace lane_neural_panel_binding {
namespace {

using M = engine::LaneNeuralPanelForecaster;

ForecastResultValue predict_for_lanes(const M& self, std::uint64_t horizon, std::vector<std::string> series_ids) {
  return without_gil([&] { return self.predict_for_lanes(horizon, series_ids); });
}

std::string quantiles_json_for_lanes(const M& self, std::uint64_t horizon, std::vector<std::string> series_ids) {
  return without_gil([&] { return self.quantiles_json_for_lanes(horizon, series_ids); });
}

std::vector<Arg> lane_args() {
  std::vector<Arg> args = neural_panel_args();
  args.push_back(arg("embedding_dim") = 8);
  return args;
}

const Class<M> lane_class =
    Class<M>("LaneNeuralPanelForecaster")
        .subclassable()
        .constructor<&NeuralPanelConstructor::lane>(lane_args())
        .method<&fit<M>>("fit", {arg("frame")})
        .method<&predict<M>>("predict", {arg("horizon")})
        .method<&components_json<M>>("components_json", {arg("horizon"), arg("frame") = none})
        .method<&history_components_json<M>>("history_components_json")
        .method<&predict_with_known_future<M>>("predict_with_known_future", {arg("horizon"), arg("frame")})
        .method<&predict_for_lanes>("predict_for_lanes", {arg("horizon"), arg("series_ids")})
        .method<&quantiles_json<M>>("quantiles_json", {arg("horizon")})
        .method<&quantiles_json_for_lanes>("quantiles_json_for_lanes", {arg("horizon"), arg("series_ids")})
        .method<&metadata_json<M>>("metadata_json");

}  // namespace
}  // namespace lane_neural_panel_binding

const ClassDef& lane_neural_panel_forecaster = lane_neural_panel_binding::lane_class;

}  // namespace vantrel::py::neural
