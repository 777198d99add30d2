#include "graph_artifacts/graph_transformer_records.hpp"
#include "graph_artifacts/shared_state_records.hpp"
#include "vantrel/geo_st/graph_transformer/training_records.hpp"

namespace vantrel::geo_st {

static const auto& json_description(js::type_tag<LsttnTrainingCheckpoint>) {
  using C = LsttnTrainingCheckpoint;
  static const auto d = js::record<C>(
      "LsttnTrainingCheckpoint", js::required("version", &C::version),
      js::required<FingerprintCodec>("architecture_fingerprint", &C::architecture_fingerprint),
      js::required<FingerprintCodec>("backbone_fingerprint", &C::backbone_fingerprint),
      js::required<FingerprintCodec>("shard_data_fingerprint", &C::shard_data_fingerprint),
      js::required<FingerprintCodec>("epoch_fingerprint", &C::epoch_fingerprint),
      js::required("config_json", &C::config_json), js::required("state", &C::state),
      js::required<SizeCodec>("pretraining_completed", &C::pretraining_completed),
      js::required<SizeCodec>("supervised_batches_completed", &C::supervised_batches_completed),
      js::required("complete", &C::complete));
  return d;
}

static const auto& json_description(js::type_tag<LsttnShardIdentity>) {
  using I = LsttnShardIdentity;
  static const auto d = js::record<I>(
      "LsttnShardIdentity", js::required("backbone_id", &I::backbone_id),
      js::required("equipment_category", &I::equipment_category), js::required("target_unit", &I::target_unit),
      js::required("node_registry_fingerprint", &I::node_registry_fingerprint),
      js::required("graph_cutoff", &I::graph_cutoff),
      js::required("shard_policy_fingerprint", &I::shard_policy_fingerprint),
      js::required<SizeCodec>("epoch", &I::epoch));
  return d;
}

static const auto& json_description(js::type_tag<LsttnShardPairManifest>) {
  using M = LsttnShardPairManifest;
  static const auto d = js::record<M>(
      "LsttnShardPairManifest", js::required("version", &M::version),
      js::required<FingerprintCodec>("local_hash", &M::local_hash),
      js::required<FingerprintCodec>("shared_hash", &M::shared_hash),
      js::required<FingerprintCodec>("architecture_fingerprint", &M::architecture_fingerprint),
      js::required<FingerprintCodec>("backbone_fingerprint", &M::backbone_fingerprint),
      js::required<SizeCodec>("shared_steps", &M::shared_steps), js::required<SizeCodec>("local_steps", &M::local_steps));
  return d;
}

namespace {

FiniteFields& check_shared_finite(FiniteFields& check, const LsttnSharedState& shared, const std::string& prefix) {
  check.value(shared.target_mean, prefix + "target_mean").value(shared.target_scale, prefix + "target_scale");
  for (const LsttnSharedSegment& segment : shared.segments) {
    const std::string name = prefix + "segments." + segment.name + ".";
    check.values(segment.parameters, name + "parameters")
        .values(segment.first_moment, name + "first_moment")
        .values(segment.second_moment, name + "second_moment");
  }
  return check;
}

}  // namespace

std::string write_lsttn_training_checkpoint_json(const LsttnTrainingCheckpoint& checkpoint) {
  FiniteFields check;
  check_state_finite(check, checkpoint.state, "state.");
  return record_text(checkpoint, js::Layout::Compact);
}

LsttnTrainingCheckpoint read_lsttn_training_checkpoint_json(std::string_view text) {
  return record_from_text<LsttnTrainingCheckpoint>(text);
}

std::string write_lsttn_shared_state_json(const LsttnSharedState& shared) {
  FiniteFields check;
  check_shared_finite(check, shared, "");
  return record_text(shared, js::Layout::Compact);
}

LsttnSharedState read_lsttn_shared_state_json(std::string_view text) { return record_from_text<LsttnSharedState>(text); }

LsttnSharedSegment read_lsttn_shared_segment_json(std::string_view text) {
  return record_from_text<LsttnSharedSegment>(text);
}

std::string write_lsttn_shared_round_json(const LsttnSharedRound& round) {
  FiniteFields check;
  check.value(round.objective_weight, "objective_weight");
  check_shared_finite(check, round.shared, "shared.");
  return record_text(round, js::Layout::Compact);
}

LsttnSharedRound read_lsttn_shared_round_json(std::string_view text) { return record_from_text<LsttnSharedRound>(text); }

std::string write_lsttn_shard_identity_json(const LsttnShardIdentity& identity) {
  return record_text(identity, js::Layout::Compact);
}

LsttnShardIdentity read_lsttn_shard_identity_json(std::string_view text) {
  try {
    return js::from_text<LsttnShardIdentity>(text);
  } catch (const js::JsonError& error) {
    throw GeoStError::invalid_frame(std::string("invalid LSTTN shard identity: ") + error.what());
  }
}

std::string write_lsttn_shard_pair_manifest_json(const LsttnShardPairManifest& manifest) {
  return record_text(manifest, js::Layout::Compact);
}

LsttnShardPairManifest read_lsttn_shard_pair_manifest_json(std::string_view text) {
  return record_from_text<LsttnShardPairManifest>(text);
}

json::Value lsttn_training_phase_to_value(LsttnTrainingPhase phase) {
  switch (phase) {
    case LsttnTrainingPhase::Both: return json::Value("Both");
    case LsttnTrainingPhase::Pretrain: return json::Value("Pretrain");
    case LsttnTrainingPhase::Supervised: return json::Value("Supervised");
    case LsttnTrainingPhase::LocalAdaptation: return json::Value("LocalAdaptation");
  }
  return json::Value();
}

json::Value lsttn_shard_identity_to_value(const LsttnShardIdentity& identity) { return js::to_value(identity); }

}  // namespace vantrel::geo_st
