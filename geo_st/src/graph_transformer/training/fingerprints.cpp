#include "vantrel/geo_st/graph_transformer/training/fingerprints.hpp"

#include <bit>
#include <cmath>
#include <exception>

#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/graph_transformer/artifacts.hpp"
#include "vantrel/geo_st/graph_transformer/siphash.hpp"
#include "vantrel/json/codec.hpp"

namespace vantrel::geo_st {

namespace {

json::Value number_or_null(double value) { return std::isfinite(value) ? json::Value(value) : json::Value(); }

json::Value normalization_value(double mean, double scale) {
  return json::Array{number_or_null(mean), number_or_null(scale)};
}

json::Value optional_unsigned(const std::optional<std::uint64_t>& value) {
  return value ? json::Value(*value) : json::Value();
}

void write_f64_bits(SipHasher13& hasher, double value) { hasher.write_u64_le(std::bit_cast<std::uint64_t>(value)); }

}  // namespace

std::uint64_t content_hash(std::string_view bytes) {
  SipHasher13 hasher;
  hasher.write_u64_le(bytes.size());
  hasher.write(bytes);
  return hasher.finish();
}

std::string canonical_json_text(const json::Value& value) {
  // json::Value keeps object keys in byte order and the compact writer adds no blanks.
  try {
    return json::to_string(value);
  } catch (const GeoStError&) {
    throw;
  } catch (const std::exception& error) {
    throw GeoStError::serialization(error.what());
  }
}

std::uint64_t fingerprint_json_value(const json::Value& value) { return content_hash(canonical_json_text(value)); }

std::uint64_t frame_content_hash(const GraphTemporalFrame& frame) {
  SipHasher13 hasher;
  const std::string_view separator("\xff", 1);
  hasher.write_u64_le(frame.node_ids.size());
  for (const std::string& id : frame.node_ids) {
    hasher.write(id);
    hasher.write(separator);
  }
  hasher.write_u64_le(frame.timestamps.size());
  for (const std::int64_t t : frame.timestamps) hasher.write_u64_le(static_cast<std::uint64_t>(t));
  hasher.write_u64_le(frame.horizon);
  hasher.write(frame.frequency);
  hasher.write(separator);
  hasher.write_u64_le(frame.adjacency.indptr.size());
  for (const std::uint64_t v : frame.adjacency.indptr) hasher.write_u64_le(v);
  hasher.write_u64_le(frame.adjacency.indices.size());
  for (const std::uint64_t v : frame.adjacency.indices) hasher.write_u64_le(v);
  for (const auto& row : frame.target) {
    for (const double v : row) write_f64_bits(hasher, v);
  }
  for (const double w : frame.adjacency.data) write_f64_bits(hasher, w);
  if (frame.covariates) {
    for (const auto& row : *frame.covariates) {
      for (const auto& node : row) {
        for (const double v : node) write_f64_bits(hasher, v);
      }
    }
  }
  return hasher.finish();
}

std::uint64_t compute_backbone_fingerprint(const LsttnShardIdentity& identity) {
  return fingerprint_json_value(json::Object{{"backbone_id", identity.backbone_id},
                                             {"equipment_category", identity.equipment_category},
                                             {"target_unit", identity.target_unit}});
}

std::uint64_t compute_shard_data_fingerprint(std::uint64_t frame_hash, const LsttnShardIdentity& identity) {
  return fingerprint_json_value(json::Object{{"frame", frame_hash},
                                             {"node_registry", identity.node_registry_fingerprint},
                                             {"graph_cutoff", identity.graph_cutoff},
                                             {"shard_policy", identity.shard_policy_fingerprint}});
}

std::uint64_t compute_shared_state_fingerprint(const LsttnSharedState& shared) {
  return content_hash(write_lsttn_shared_state_json(shared));
}

std::uint64_t compute_warm_start_policy_fingerprint(const LsttnShardIdentity& identity) {
  return fingerprint_json_value(json::Object{{"equipment_category", identity.equipment_category},
                                             {"target_unit", identity.target_unit},
                                             {"node_registry", identity.node_registry_fingerprint},
                                             {"shard_policy", identity.shard_policy_fingerprint}});
}

LsttnTrainingPhase parse_lsttn_shard_phase(std::string_view text) {
  if (text == "both") return LsttnTrainingPhase::Both;
  if (text == "pretrain") return LsttnTrainingPhase::Pretrain;
  if (text == "supervised") return LsttnTrainingPhase::Supervised;
  if (text == "local_adaptation") return LsttnTrainingPhase::LocalAdaptation;
  throw GeoStError::invalid_frame("unknown LSTTN shard training phase " + std::string(text));
}

LsttnRunIdentity compute_lsttn_run_identity(const PaperGraphTransformerConfig& config, const GraphTemporalFrame& frame,
                                            LsttnTrainingPhase phase, const std::optional<LsttnShardIdentity>& identity,
                                            const LsttnSharedState* shared, double target_mean, double target_scale) {
  LsttnRunIdentity run;
  run.frame_hash = frame_content_hash(frame);
  run.architecture = fingerprint_json_value(json::Object{
      {"profile", graph_transformer_profile_to_value(config.profile)},
      {"lookback", config.lookback},
      {"hidden_size", config.hidden_size},
      {"attention_heads", config.attention_heads},
      {"graph_order", config.graph_order},
      {"experts", config.experts},
      {"periodicity", config.periodicity},
      {"recent_window", config.recent_window},
      {"horizon", frame.horizon},
      {"frequency", frame.frequency}});
  if (identity) {
    run.backbone = compute_backbone_fingerprint(*identity);
    run.shard_data = compute_shard_data_fingerprint(run.frame_hash, *identity);
  } else {
    run.shard_data = run.frame_hash;
  }
  if (shared != nullptr) run.shared = compute_shared_state_fingerprint(*shared);
  const json::Value normalization = normalization_value(target_mean, target_scale);
  run.epoch = fingerprint_json_value(json::Object{
      {"phase", lsttn_training_phase_to_value(phase)},
      {"epoch", identity ? json::Value(identity->epoch) : json::Value()},
      {"epochs_per_pass", config.epochs},
      {"learning_rate", number_or_null(config.learning_rate)},
      {"weight_decay", number_or_null(config.weight_decay)},
      {"batch_size", config.batch_size},
      {"normalization", normalization},
      {"shared_fingerprint", optional_unsigned(run.shared)}});
  json::Value owner_mask;
  if (frame.owner_mask) {
    json::Array flags;
    for (const bool flag : *frame.owner_mask) flags.emplace_back(flag);
    owner_mask = std::move(flags);
  }
  run.config_json = canonical_json_text(json::Object{
      {"config", paper_graph_transformer_config_to_value(config)},
      {"identity", identity ? lsttn_shard_identity_to_value(*identity) : json::Value()},
      {"architecture_fingerprint", run.architecture},
      {"backbone_fingerprint", run.backbone},
      {"shard_data_fingerprint", run.shard_data},
      {"epoch_fingerprint", run.epoch},
      {"owner_mask", std::move(owner_mask)},
      {"normalization", normalization},
      {"shared_fingerprint", optional_unsigned(run.shared)}});
  return run;
}

}  // namespace vantrel::geo_st
