// STAEformerForecaster: the temporal-attention baseline over each node's own and neighbour series.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <vantrel/geo_st/graph_artifacts.hpp>
#include <vantrel/geo_st/staeformer.hpp>

#include "geo_st/geo_st.h"
#include "geo_st/model_methods.h"

namespace vantrel::py::geo_st {
namespace staeformer_binding {
namespace {

namespace gs = vantrel::geo_st;
using M = gs::STAEformerForecaster;

M make_staeformer(std::uint64_t lookback, std::uint64_t attention_heads, std::uint64_t hidden_size,
                  std::uint64_t epochs, double learning_rate, double ridge, std::optional<std::string> backend) {
  gs::ComputeBackendSelection selection = resolve_backend(backend, gs::staeformer_operations);
  return gs::new_staeformer_forecaster(
      gs::STAEformerConfig{lookback, attention_heads, hidden_size, epochs, learning_rate, ridge, std::move(selection)});
}

const Class<M> staeformer_class =
    Class<M>("STAEformerForecaster")
        .subclassable()
        .constructor<&make_staeformer>({arg("lookback") = 8, arg("attention_heads") = 4, arg("hidden_size") = 8,
                                        arg("epochs") = 120, arg("learning_rate") = 0.02, arg("ridge") = 0.0001,
                                        arg("backend") = none})
        .method<&fit<M, &gs::fit_staeformer>>("fit", {arg("frame")})
        .method<&predict<M, &gs::predict_staeformer>>("predict", {arg("horizon")})
        .method<&score<M, &gs::score_staeformer>>("score", {arg("actual")})
        .method<&save<M, &gs::save_staeformer_forecaster>>("save", {arg("path")})
        .class_method<&load<M, &gs::load_staeformer_forecaster>>("load", {arg("path")})
        .method<&gs::write_staeformer_forecaster_json>("to_json")
        .class_method<&from_json<M, &gs::read_staeformer_forecaster_json>>("from_json", {arg("value")})
        .method<&gs::staeformer_backend_name>("backend");

}  // namespace
}  // namespace staeformer_binding

const ClassDef& staeformer_forecaster = staeformer_binding::staeformer_class;

}  // namespace vantrel::py::geo_st
