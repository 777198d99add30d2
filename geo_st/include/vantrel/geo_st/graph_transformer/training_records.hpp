#pragma once

// Records of graph transformer training: checkpoints, shared states and their segments, shard
// rounds, shard identities and shard-pair manifests, with their JSON texts and the generic values
// the training's fingerprints hash. What the training does with them is the training's.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/geo_st/graph_transformer/state.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::geo_st {

enum class LsttnTrainingPhase { Both, Pretrain, Supervised, LocalAdaptation };

struct LsttnTrainingCheckpoint {
  std::uint32_t version = 3;
  std::uint64_t architecture_fingerprint = 0;
  std::uint64_t backbone_fingerprint = 0;
  std::uint64_t shard_data_fingerprint = 0;
  std::uint64_t epoch_fingerprint = 0;
  std::string config_json;
  TrainableGraphTransformerState state;
  std::uint64_t pretraining_completed = 0;
  std::uint64_t supervised_batches_completed = 0;
  bool complete = false;

  friend bool operator==(const LsttnTrainingCheckpoint&, const LsttnTrainingCheckpoint&) = default;
};

// The shared records are declared once for every form their arrays take: held (std::vector<double>),
// or, where many records are read at once, only located in their texts (json::LocatedNumbers) or
// computed as they are written.
template <class Values>
struct LsttnSharedSegmentOf {
  std::string name;
  Values parameters;
  Values first_moment;
  Values second_moment;

  friend bool operator==(const LsttnSharedSegmentOf&, const LsttnSharedSegmentOf&) = default;
};

template <class Values>
struct LsttnSharedStateOf {
  std::uint32_t version = 2;
  std::uint64_t architecture_fingerprint = 0;
  std::uint64_t backbone_fingerprint = 0;
  std::uint64_t hidden = 0;
  std::uint64_t attention_heads = 0;
  std::uint64_t periodicity = 0;
  std::uint64_t recent_window = 0;
  std::uint64_t context_window = 0;
  std::uint64_t horizons = 0;
  std::uint64_t experts = 0;
  std::uint64_t graph_order = 0;
  std::uint64_t steps = 0;
  double target_mean = 0.0;
  double target_scale = 1.0;
  std::vector<LsttnSharedSegmentOf<Values>> segments;

  friend bool operator==(const LsttnSharedStateOf&, const LsttnSharedStateOf&) = default;
};

template <class Values>
struct LsttnSharedRoundOf {
  std::uint32_t version = 1;
  std::string shard_id;
  double objective_weight = 1.0;
  std::uint64_t base_shared_hash = 0;
  LsttnSharedStateOf<Values> shared;

  friend bool operator==(const LsttnSharedRoundOf&, const LsttnSharedRoundOf&) = default;
};

using LsttnSharedSegment = LsttnSharedSegmentOf<std::vector<double>>;
using LsttnSharedState = LsttnSharedStateOf<std::vector<double>>;
using LsttnSharedRound = LsttnSharedRoundOf<std::vector<double>>;

struct LsttnShardIdentity {
  std::string backbone_id;
  std::string equipment_category;
  std::string target_unit;
  std::string node_registry_fingerprint;
  std::string graph_cutoff;
  std::string shard_policy_fingerprint;
  std::uint64_t epoch = 0;

  friend bool operator==(const LsttnShardIdentity&, const LsttnShardIdentity&) = default;
};

struct LsttnShardPairManifest {
  std::uint32_t version = 1;
  std::uint64_t local_hash = 0;
  std::uint64_t shared_hash = 0;
  std::uint64_t architecture_fingerprint = 0;
  std::uint64_t backbone_fingerprint = 0;
  std::uint64_t shared_steps = 0;
  std::uint64_t local_steps = 0;

  friend bool operator==(const LsttnShardPairManifest&, const LsttnShardPairManifest&) = default;
};

// Compact texts, keys in declaration order. The writers of the checkpoint, the shared state and
// the round refuse a non-finite number (Serialization, naming the field), since their text could
// not be read back. The readers fail with Serialization around the reader's message, except the
// identity's: InvalidFrame "invalid LSTTN shard identity: {message}".
std::string write_lsttn_training_checkpoint_json(const LsttnTrainingCheckpoint& checkpoint);
LsttnTrainingCheckpoint read_lsttn_training_checkpoint_json(std::string_view text);
std::string write_lsttn_shared_state_json(const LsttnSharedState& shared);
LsttnSharedState read_lsttn_shared_state_json(std::string_view text);
LsttnSharedSegment read_lsttn_shared_segment_json(std::string_view text);
std::string write_lsttn_shared_round_json(const LsttnSharedRound& round);
LsttnSharedRound read_lsttn_shared_round_json(std::string_view text);
std::string write_lsttn_shard_identity_json(const LsttnShardIdentity& identity);
LsttnShardIdentity read_lsttn_shard_identity_json(std::string_view text);
std::string write_lsttn_shard_pair_manifest_json(const LsttnShardPairManifest& manifest);
LsttnShardPairManifest read_lsttn_shard_pair_manifest_json(std::string_view text);

// "Both", "Pretrain", "Supervised", "LocalAdaptation".
json::Value lsttn_training_phase_to_value(LsttnTrainingPhase phase);
// The seven identity keys, sorted.
json::Value lsttn_shard_identity_to_value(const LsttnShardIdentity& identity);

}  // namespace vantrel::geo_st
