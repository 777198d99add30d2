#include "graph_artifacts/shared_records.hpp"
#include "vantrel/geo_st/graph_artifacts.hpp"

namespace vantrel::geo_st {

namespace {

// [source, target]: exactly two unsigned sizes.
struct EdgeCodec {
  static void read(js::Reader& r, GraphEdge& out) {
    GraphEdge edge;
    js::detail::read_fixed<2>(r, js::detail::tuple_expectation(2), [&](std::size_t i) {
      SizeCodec::read(r, i == 0 ? edge.first : edge.second);
    });
    out = edge;
  }
  static void read_value(const js::Value& v, GraphEdge& out) {
    GraphEdge edge;
    js::detail::read_fixed_value(v, 2, js::detail::tuple_expectation(2), [&](std::size_t i, const js::Value& e) {
      SizeCodec::read_value(e, i == 0 ? edge.first : edge.second);
    });
    out = edge;
  }
  static void write(js::Writer& w, const GraphEdge& edge) {
    w.begin_array();
    w.write_integer(edge.first);
    w.write_integer(edge.second);
    w.end_array();
  }
};

using EdgeListCodec = js::codec::ListOf<EdgeCodec, GraphEdge>;

}  // namespace

static const auto& json_description(js::type_tag<DelayAwareGraphConfig>) {
  using C = DelayAwareGraphConfig;
  static const auto d = js::record<C>(
      "DelayAwareGraphConfig", js::required<SizeCodec>("horizon", &C::horizon),
      js::required<SizeListCodec>("edge_delay_prior", &C::edge_delay_prior), js::required("ridge", &C::ridge),
      js::required<BackendCodec>("backend", &C::backend));
  return d;
}

static const auto& json_description(js::type_tag<DelayAwareGraphTransformer>) {
  using M = DelayAwareGraphTransformer;
  static const auto d = js::record<M>(
      "DelayAwareGraphTransformer", js::required("config", &M::config), js::required("node_ids", &M::node_ids),
      js::required("frequency", &M::frequency), js::required<EdgeListCodec>("edges", &M::edges),
      js::required("edge_weights", &M::edge_weights), js::required("coefficients", &M::coefficients),
      js::required("history", &M::history), js::required("target_mean", &M::target_mean),
      js::required("target_scale", &M::target_scale));
  return d;
}

namespace {

void check_delay_numbers(const DelayAwareGraphTransformer& model) {
  FiniteFields()
      .value(model.config.ridge, "config.ridge")
      .values(model.edge_weights, "edge_weights")
      .values(model.coefficients, "coefficients")
      .rows(model.history, "history")
      .value(model.target_mean, "target_mean")
      .value(model.target_scale, "target_scale");
}

std::string delay_text(const DelayAwareGraphTransformer& model, js::Layout layout) {
  check_delay_numbers(model);
  return record_text(model, layout);
}

}  // namespace

std::string write_delay_aware_graph_transformer_json(const DelayAwareGraphTransformer& model) {
  return delay_text(model, js::Layout::Compact);
}

DelayAwareGraphTransformer read_delay_aware_graph_transformer_json(std::string_view text) {
  return read_model_record<DelayAwareGraphTransformer>(text, delay_graph_operations);
}

void save_delay_aware_graph_transformer(const DelayAwareGraphTransformer& model, const std::string& path) {
  check_delay_numbers(model);
  save_record(path, model);
}

DelayAwareGraphTransformer load_delay_aware_graph_transformer(const std::string& path) {
  return read_delay_aware_graph_transformer_json(load_text(path));
}

}  // namespace vantrel::geo_st
