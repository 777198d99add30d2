// PropagationDelayGraphForecaster: values travel along the directed edges with whole-step delays;
// its report tells how strongly the delayed graph signal drives the forecast.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/geo_st/delay_graph.hpp>
#include <vantrel/geo_st/graph_artifacts.hpp>

#include "geo_st/geo_st.h"
#include "geo_st/model_methods.h"

namespace vantrel::py::geo_st {
namespace propagation_delay_binding {
namespace {

namespace gs = vantrel::geo_st;
using M = gs::DelayAwareGraphTransformer;

// No prior and an empty one are the same: every edge delays by one step.
M make_delay_graph(std::uint64_t horizon, std::optional<std::vector<std::uint64_t>> edge_delay_prior, double ridge,
                   std::optional<std::string> backend) {
  gs::ComputeBackendSelection selection = resolve_backend(backend, gs::delay_graph_operations);
  return gs::new_delay_aware_graph_transformer(
      gs::DelayAwareGraphConfig{horizon, edge_delay_prior.value_or(std::vector<std::uint64_t>{}), ridge,
                                std::move(selection)});
}

std::string edge_delay_sensitivity(const M& model) {
  return gs::edge_delay_sensitivity_json(gs::compute_edge_delay_sensitivity(model));
}

const Class<M> delay_class =
    Class<M>("PropagationDelayGraphForecaster")
        .subclassable()
        .constructor<&make_delay_graph>({arg("horizon") = 1, arg("edge_delay_prior") = none,
                                         arg("ridge") = spelled("0.000001", 0.000001), arg("backend") = none})
        .method<&fit<M, &gs::fit_delay_aware_graph>>("fit", {arg("frame")})
        .method<&predict<M, &gs::predict_delay_aware_graph>>("predict", {arg("horizon")})
        .method<&score<M, &gs::score_delay_aware_graph>>("score", {arg("actual")})
        .method<&edge_delay_sensitivity>("edge_delay_sensitivity")
        .method<&save<M, &gs::save_delay_aware_graph_transformer>>("save", {arg("path")})
        .class_method<&load<M, &gs::load_delay_aware_graph_transformer>>("load", {arg("path")})
        .method<&gs::write_delay_aware_graph_transformer_json>("to_json")
        .class_method<&from_json<M, &gs::read_delay_aware_graph_transformer_json>>("from_json", {arg("value")})
        .method<&gs::delay_aware_backend_name>("backend");

}  // namespace
}  // namespace propagation_delay_binding

const ClassDef& propagation_delay_graph_forecaster = propagation_delay_binding::delay_class;

}  // namespace vantrel::py::geo_st
