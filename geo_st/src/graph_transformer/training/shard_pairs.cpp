#include "vantrel/geo_st/graph_transformer/training/shard_pairs.hpp"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "graph_artifacts/shared_records.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/graph_transformer/artifacts.hpp"
#include "vantrel/geo_st/graph_transformer/compatibility.hpp"
#include "vantrel/geo_st/graph_transformer/training/fingerprints.hpp"
#include "vantrel/geo_st/graph_transformer/training/shared_state.hpp"
#include "vantrel/geo_st/graph_transformer/training_records.hpp"
#include "vantrel/json/file.hpp"

namespace vantrel::geo_st {

namespace {

void create_parent(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return;
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) throw GeoStError::io(error.message() + " (os error " + std::to_string(error.value()) + ")");
}

// A copy whose state holds only its shard-local ranges.
PaperGraphTransformerForecaster local_copy(const PaperGraphTransformerForecaster& model) {
  check_artifact_compatibility(model);
  if (!model.trainable_state) throw GeoStError::not_fit();
  PaperGraphTransformerForecaster copy = model;
  compact_to_local_parameters(*copy.trainable_state);
  // The compact state claims no shared segments: a model read from a shard-local file writes
  // back the file it was read from.
  copy.shared_segments_missing = false;
  return copy;
}

PaperGraphTransformerForecaster with_shared_state(PaperGraphTransformerForecaster model, const LsttnSharedState& shared) {
  if (!model.trainable_state) throw GeoStError::not_fit();
  // Every normalised value of the model divides by it.
  if (!std::isfinite(shared.target_mean) || !std::isfinite(shared.target_scale) || !(shared.target_scale > 0.0)) {
    throw GeoStError::invalid_frame("global LSTTN normalization must be finite with positive scale");
  }
  TrainableGraphTransformerState& state = *model.trainable_state;
  apply_lsttn_shared_state(state, shared);
  state.target_scale = shared.target_scale;
  state.normalized_zero = -shared.target_mean / shared.target_scale;
  model.target_mean = shared.target_mean;
  model.target_scale = shared.target_scale;
  model.shared_segments_missing = false;
  return model;
}

}  // namespace

void save_lsttn_shard_pair(const PaperGraphTransformerForecaster& model, const std::string& local_path,
                           const std::string& shared_path, const std::string& manifest_path) {
  const PaperGraphTransformerForecaster copy = local_copy(model);
  const TrainableGraphTransformerState& state = *model.trainable_state;
  const LsttnSharedState shared = extract_lsttn_shared_state(state, model.target_mean, model.target_scale);
  const std::string local_text = write_paper_graph_transformer_forecaster_json(copy);
  const std::string shared_text = write_lsttn_shared_state_json(shared);
  LsttnShardPairManifest manifest;
  manifest.version = 1;
  manifest.local_hash = content_hash(local_text);
  manifest.shared_hash = content_hash(shared_text);
  manifest.architecture_fingerprint = state.architecture_fingerprint;
  manifest.backbone_fingerprint = state.backbone_fingerprint;
  manifest.shared_steps = state.shared_steps;
  manifest.local_steps = state.local_steps;
  const std::string manifest_text = write_lsttn_shard_pair_manifest_json(manifest);
  for (const std::string* path : {&local_path, &shared_path, &manifest_path}) create_parent(*path);
  const json::FileText files[] = {{local_path, local_text}, {shared_path, shared_text}, {manifest_path, manifest_text}};
  try {
    json::write_files_atomically(files);
  } catch (const json::FileError& error) {
    throw GeoStError::io(error.what());
  }
}

PaperGraphTransformerForecaster load_lsttn_shard_pair(const std::string& local_path, const std::string& shared_path,
                                                      const std::string& manifest_path) {
  const LsttnShardPairManifest manifest = read_lsttn_shard_pair_manifest_json(load_text(manifest_path));
  const std::string local_text = load_text(local_path);
  const std::string shared_text = load_text(shared_path);
  if (manifest.version != 1 || content_hash(local_text) != manifest.local_hash ||
      content_hash(shared_text) != manifest.shared_hash) {
    throw GeoStError::invalid_frame("LSTTN shard pair is incomplete or does not match its commit manifest");
  }
  PaperGraphTransformerForecaster model = with_shared_state(read_paper_graph_transformer_forecaster_json(local_text),
                                                            read_lsttn_shared_state_json(shared_text));
  const TrainableGraphTransformerState& state = *model.trainable_state;
  if (state.architecture_fingerprint != manifest.architecture_fingerprint ||
      state.backbone_fingerprint != manifest.backbone_fingerprint || state.shared_steps != manifest.shared_steps ||
      state.local_steps != manifest.local_steps) {
    throw GeoStError::invalid_frame("LSTTN shard pair state does not match its commit manifest");
  }
  return model;
}

PaperGraphTransformerForecaster load_lsttn_shard(const std::string& local_path, const std::string& shared_state_path) {
  PaperGraphTransformerForecaster model = load_paper_graph_transformer_forecaster(local_path);
  const LsttnSharedState shared = read_lsttn_shared_state_json(load_text(shared_state_path));
  return with_shared_state(std::move(model), shared);
}

void save_lsttn_local(const PaperGraphTransformerForecaster& model, const std::string& path) {
  save_paper_graph_transformer_forecaster(local_copy(model), path);
}

}  // namespace vantrel::geo_st
