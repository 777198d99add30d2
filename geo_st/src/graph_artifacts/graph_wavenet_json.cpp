#include "graph_artifacts/shared_records.hpp"
#include "vantrel/geo_st/graph_artifacts.hpp"

namespace vantrel::geo_st {

static const auto& json_description(js::type_tag<GraphWaveNetConfig>) {
  using C = GraphWaveNetConfig;
  static const auto d = js::record<C>(
      "GraphWaveNetConfig", js::required<SizeCodec>("lookback", &C::lookback),
      js::required<SizeCodec>("dilation_depth", &C::dilation_depth),
      js::required<SizeCodec>("hidden_size", &C::hidden_size), js::required<SizeCodec>("epochs", &C::epochs),
      js::required("learning_rate", &C::learning_rate), js::required("ridge", &C::ridge),
      js::defaulted<BackendCodec>("backend", &C::backend));
  return d;
}

static const auto& json_description(js::type_tag<GraphWaveNetForecaster>) {
  using M = GraphWaveNetForecaster;
  static const auto d = js::record<M>(
      "GraphWaveNetForecaster", js::required("config", &M::config), js::required("node_ids", &M::node_ids),
      js::required("frequency", &M::frequency), js::required<SizeCodec>("horizon", &M::horizon),
      js::optional("adjacency", &M::adjacency), js::required("weights", &M::weights),
      js::required("intercepts", &M::intercepts), js::required("history", &M::history),
      js::required("target_mean", &M::target_mean), js::required("target_scale", &M::target_scale));
  return d;
}

namespace {

void check_graph_wavenet_numbers(const GraphWaveNetForecaster& model) {
  FiniteFields()
      .value(model.config.learning_rate, "config.learning_rate")
      .value(model.config.ridge, "config.ridge")
      .graph(model.adjacency, "adjacency")
      .rows(model.weights, "weights")
      .values(model.intercepts, "intercepts")
      .rows(model.history, "history")
      .value(model.target_mean, "target_mean")
      .value(model.target_scale, "target_scale");
}

std::string graph_wavenet_text(const GraphWaveNetForecaster& model, js::Layout layout) {
  check_graph_wavenet_numbers(model);
  return record_text(model, layout);
}

}  // namespace

std::string write_graph_wavenet_forecaster_json(const GraphWaveNetForecaster& model) {
  return graph_wavenet_text(model, js::Layout::Compact);
}

GraphWaveNetForecaster read_graph_wavenet_forecaster_json(std::string_view text) {
  return read_model_record<GraphWaveNetForecaster>(text, graph_wavenet_operations);
}

void save_graph_wavenet_forecaster(const GraphWaveNetForecaster& model, const std::string& path) {
  check_graph_wavenet_numbers(model);
  save_record(path, model);
}

GraphWaveNetForecaster load_graph_wavenet_forecaster(const std::string& path) {
  return read_graph_wavenet_forecaster_json(load_text(path));
}

}  // namespace vantrel::geo_st
