// GraphWaveNetForecaster: the gated, dilated temporal-tap baseline with one hop of graph diffusion.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <vantrel/geo_st/graph_artifacts.hpp>
#include <vantrel/geo_st/graph_wavenet.hpp>

#include "geo_st/geo_st.h"
#include "geo_st/model_methods.h"

namespace vantrel::py::geo_st {
namespace graph_wavenet_binding {
namespace {

namespace gs = vantrel::geo_st;
using M = gs::GraphWaveNetForecaster;

M make_graph_wavenet(std::uint64_t lookback, std::uint64_t dilation_depth, std::uint64_t hidden_size,
                     std::uint64_t epochs, double learning_rate, double ridge, std::optional<std::string> backend) {
  gs::ComputeBackendSelection selection = resolve_backend(backend, gs::graph_wavenet_operations);
  return gs::new_graph_wavenet_forecaster(
      gs::GraphWaveNetConfig{lookback, dilation_depth, hidden_size, epochs, learning_rate, ridge, std::move(selection)});
}

const Class<M> graph_wavenet_class =
    Class<M>("GraphWaveNetForecaster")
        .subclassable()
        .constructor<&make_graph_wavenet>({arg("lookback") = 8, arg("dilation_depth") = 3, arg("hidden_size") = 8,
                                           arg("epochs") = 120, arg("learning_rate") = 0.02, arg("ridge") = 0.0001,
                                           arg("backend") = none})
        .method<&fit<M, &gs::fit_graph_wavenet>>("fit", {arg("frame")})
        .method<&predict<M, &gs::predict_graph_wavenet>>("predict", {arg("horizon")})
        .method<&score<M, &gs::score_graph_wavenet>>("score", {arg("actual")})
        .method<&save<M, &gs::save_graph_wavenet_forecaster>>("save", {arg("path")})
        .class_method<&load<M, &gs::load_graph_wavenet_forecaster>>("load", {arg("path")})
        .method<&gs::write_graph_wavenet_forecaster_json>("to_json")
        .class_method<&from_json<M, &gs::read_graph_wavenet_forecaster_json>>("from_json", {arg("value")})
        .method<&gs::graph_wavenet_backend_name>("backend");

}  // namespace
}  // namespace graph_wavenet_binding

const ClassDef& graph_wavenet_forecaster = graph_wavenet_binding::graph_wavenet_class;

}  // namespace vantrel::py::geo_st
