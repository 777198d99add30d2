#pragma once

// What identifies a graph transformer fit: keyless SipHash-1-3 content hashes of its frame, its
// architecture, its shard and its pass, so that a checkpoint, a shared state or a warm start from
// another setup is refused. The hashes detect accidental change only, not forgery.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel/geo_st/frame.hpp"
#include "vantrel/geo_st/graph_transformer/config.hpp"
#include "vantrel/geo_st/graph_transformer/training_records.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::geo_st {

// SipHash-1-3 under two zero key words over the input's byte length (64-bit little-endian) and
// the input.
std::uint64_t content_hash(std::string_view bytes);
// The compact text with every object's keys in byte order; Serialization when it cannot be written.
std::string canonical_json_text(const json::Value& value);
std::uint64_t fingerprint_json_value(const json::Value& value);
// Node ids, timestamps, horizon, frequency, the adjacency and the bit patterns of the targets, the
// weights and the covariates; masks, target weights and roles are left out.
std::uint64_t frame_content_hash(const GraphTemporalFrame& frame);

std::uint64_t compute_backbone_fingerprint(const LsttnShardIdentity& identity);
std::uint64_t compute_shard_data_fingerprint(std::uint64_t frame_hash, const LsttnShardIdentity& identity);
// The hash of the record's file text (members in declaration order).
std::uint64_t compute_shared_state_fingerprint(const LsttnSharedState& shared);
std::uint64_t compute_warm_start_policy_fingerprint(const LsttnShardIdentity& identity);

// "both", "pretrain", "supervised", "local_adaptation", byte for byte; else InvalidFrame
// "unknown LSTTN shard training phase {text}".
LsttnTrainingPhase parse_lsttn_shard_phase(std::string_view text);

// Everything a fit's checkpoints are checked against, computed in this order.
struct LsttnRunIdentity {
  std::uint64_t frame_hash = 0;
  std::uint64_t architecture = 0;
  std::uint64_t backbone = 0;    // 0 without a shard identity
  std::uint64_t shard_data = 0;  // the frame hash without a shard identity
  std::optional<std::uint64_t> shared;
  std::uint64_t epoch = 0;
  std::string config_json;
};

LsttnRunIdentity compute_lsttn_run_identity(const PaperGraphTransformerConfig& config, const GraphTemporalFrame& frame,
                                            LsttnTrainingPhase phase, const std::optional<LsttnShardIdentity>& identity,
                                            const LsttnSharedState* shared, double target_mean, double target_scale);

}  // namespace vantrel::geo_st
