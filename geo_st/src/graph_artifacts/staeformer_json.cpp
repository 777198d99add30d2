#include "graph_artifacts/shared_records.hpp"
#include "vantrel/geo_st/graph_artifacts.hpp"

namespace vantrel::geo_st {

static const auto& json_description(js::type_tag<STAEformerConfig>) {
  using C = STAEformerConfig;
  static const auto d = js::record<C>(
      "STAEformerConfig", js::required<SizeCodec>("lookback", &C::lookback),
      js::required<SizeCodec>("attention_heads", &C::attention_heads),
      js::required<SizeCodec>("hidden_size", &C::hidden_size), js::required<SizeCodec>("epochs", &C::epochs),
      js::required("learning_rate", &C::learning_rate), js::required("ridge", &C::ridge),
      js::defaulted<BackendCodec>("backend", &C::backend));
  return d;
}

static const auto& json_description(js::type_tag<STAEformerForecaster>) {
  using M = STAEformerForecaster;
  static const auto d = js::record<M>(
      "STAEformerForecaster", js::required("config", &M::config), js::required("node_ids", &M::node_ids),
      js::required("frequency", &M::frequency), js::required<SizeCodec>("horizon", &M::horizon),
      js::optional("adjacency", &M::adjacency), js::required("weights", &M::weights),
      js::required("intercepts", &M::intercepts), js::required("temporal_queries", &M::temporal_queries),
      js::required("temporal_keys", &M::temporal_keys), js::required("spatial_weights", &M::spatial_weights),
      js::required("history", &M::history), js::required("target_mean", &M::target_mean),
      js::required("target_scale", &M::target_scale));
  return d;
}

namespace {

void check_staeformer_numbers(const STAEformerForecaster& model) {
  FiniteFields()
      .value(model.config.learning_rate, "config.learning_rate")
      .value(model.config.ridge, "config.ridge")
      .graph(model.adjacency, "adjacency")
      .rows(model.weights, "weights")
      .values(model.intercepts, "intercepts")
      .rows(model.temporal_queries, "temporal_queries")
      .rows(model.temporal_keys, "temporal_keys")
      .values(model.spatial_weights, "spatial_weights")
      .rows(model.history, "history")
      .value(model.target_mean, "target_mean")
      .value(model.target_scale, "target_scale");
}

std::string staeformer_text(const STAEformerForecaster& model, js::Layout layout) {
  check_staeformer_numbers(model);
  return record_text(model, layout);
}

}  // namespace

std::string write_staeformer_forecaster_json(const STAEformerForecaster& model) {
  return staeformer_text(model, js::Layout::Compact);
}

STAEformerForecaster read_staeformer_forecaster_json(std::string_view text) {
  return read_model_record<STAEformerForecaster>(text, staeformer_operations);
}

void save_staeformer_forecaster(const STAEformerForecaster& model, const std::string& path) {
  check_staeformer_numbers(model);
  save_record(path, model);
}

STAEformerForecaster load_staeformer_forecaster(const std::string& path) {
  return read_staeformer_forecaster_json(load_text(path));
}

}  // namespace vantrel::geo_st
