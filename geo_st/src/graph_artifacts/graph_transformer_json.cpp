#include "graph_artifacts/graph_transformer_records.hpp"
#include "vantrel/geo_st/graph_transformer/artifacts.hpp"
#include "vantrel/geo_st/graph_transformer/compatibility.hpp"
#include "vantrel/geo_st/graph_transformer/training/shared_state.hpp"
#include "vantrel/geo_st/stored_backend.hpp"

namespace vantrel::geo_st {

static const auto& json_description(js::type_tag<PaperGraphTransformerForecaster>) {
  using M = PaperGraphTransformerForecaster;
  static const auto d = js::record<M>(
      "PaperGraphTransformerForecaster", js::required("config", &M::config), js::required("node_ids", &M::node_ids),
      js::required("frequency", &M::frequency), js::required<SizeCodec>("horizon", &M::horizon),
      js::optional("adjacency", &M::adjacency),
      // Missing in either form: none (unlike the adjacency, which an array must give).
      js::defaulted("trainable_state", &M::trainable_state), js::required("history", &M::history),
      js::defaulted("history_time_features", &M::history_time_features),
      js::defaulted("covariate_roles", &M::covariate_roles), js::required("owner_mask", &M::owner_mask),
      js::required<SizeCodec>("fit_activation_tape_bytes", &M::fit_activation_tape_bytes),
      js::required<SizeCodec>("fit_frozen_patch_cache_bytes", &M::fit_frozen_patch_cache_bytes),
      js::required("target_mean", &M::target_mean), js::required("target_scale", &M::target_scale));
  return d;
}

namespace {

void check_graph_transformer_record(const PaperGraphTransformerForecaster& model) {
  require_shared_segments(model);
  check_artifact_compatibility(model);
  FiniteFields check;
  check.value(model.config.learning_rate, "config.learning_rate")
      .value(model.config.weight_decay, "config.weight_decay")
      .graph(model.adjacency, "adjacency");
  if (model.trainable_state) check_state_finite(check, *model.trainable_state, "trainable_state.");
  check.rows(model.history, "history");
  if (model.history_time_features) check.rows(*model.history_time_features, "history_time_features");
  check.value(model.target_mean, "target_mean").value(model.target_scale, "target_scale");
}

std::string model_text(const PaperGraphTransformerForecaster& model, js::Layout layout) {
  check_graph_transformer_record(model);
  return record_text(model, layout);
}

}  // namespace

std::string write_paper_graph_transformer_forecaster_json(const PaperGraphTransformerForecaster& model) {
  // A model read from a shard-local file holds no shared segments to write: it writes the
  // shard-local form it was read from, which reads back as the same model.
  if (model.shared_segments_missing && model.trainable_state) {
    PaperGraphTransformerForecaster local = model;
    compact_to_local_parameters(*local.trainable_state);
    local.shared_segments_missing = false;
    return model_text(local, js::Layout::Compact);
  }
  return model_text(model, js::Layout::Compact);
}

PaperGraphTransformerForecaster read_paper_graph_transformer_forecaster_json(std::string_view text) {
  PaperGraphTransformerForecaster model = record_from_text<PaperGraphTransformerForecaster>(text);
  check_state_shapes(model);
  if (model.trainable_state) model.shared_segments_missing = expand_compact_local_state(*model.trainable_state);
  check_artifact_compatibility(model);
  model.config.backend = reresolve_stored_backend(model.config.backend, graph_transformer_operations);
  return model;
}

void save_paper_graph_transformer_forecaster(const PaperGraphTransformerForecaster& model, const std::string& path) {
  check_graph_transformer_record(model);
  save_record(path, model);
}

PaperGraphTransformerForecaster load_paper_graph_transformer_forecaster(const std::string& path) {
  return read_paper_graph_transformer_forecaster_json(load_text(path));
}

std::string write_trainable_graph_transformer_state_json(const TrainableGraphTransformerState& state) {
  FiniteFields check;
  check_state_finite(check, state, "");
  return record_text(state, js::Layout::Compact);
}

TrainableGraphTransformerState read_trainable_graph_transformer_state_json(std::string_view text) {
  return record_from_text<TrainableGraphTransformerState>(text);
}

json::Value graph_transformer_profile_to_value(GraphTransformerProfile profile) {
  return json::Value(std::string(graph_transformer_profile_spelling(profile)));
}

json::Value paper_graph_transformer_config_to_value(const PaperGraphTransformerConfig& config) {
  return js::to_value(config);
}

}  // namespace vantrel::geo_st
