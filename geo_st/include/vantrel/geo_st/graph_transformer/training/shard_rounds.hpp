#pragma once

// Rounds of sharded training: every shard fits from the current shared state and reports a round
// record; the records are reduced by an objective-weighted mean into the next shared state. A
// shard may warm-start a new pass, keeping its parameters and restarting its optimizer.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vantrel/geo_st/frame.hpp"
#include "vantrel/geo_st/graph_transformer/config.hpp"

namespace vantrel::geo_st {

// The compact text of the reduced shared state: the record of the round with the smallest shard
// id, its arrays replaced by the weighted means over all rounds (summed in shard-id order, so any
// order of the list gives the same bits). The rounds' arrays are checked and located in their
// texts, and the means computed from there as the result is written: beside the texts, only the
// result text is held.
std::string reduce_lsttn_shared_rounds(std::span<const std::string> rounds, std::uint64_t expected_base_hash);

// Zeroes the moments, the step counters and the shard data fingerprint, and resets the
// normalisation, when the state's warm-start policy is the identity's; else InvalidFrame "LSTTN
// warm start rejects an objective or node-policy mismatch" with the model unchanged.
void prepare_lsttn_warm_start(PaperGraphTransformerForecaster& model, std::string_view identity_json);

// One shard's round: the fit from the shared state at `shared_state_path` (none when the path
// names nothing) and the model's current state, and the round record's compact text. The mean
// and scale come both or neither (std::invalid_argument "normalization_mean and
// normalization_scale must be supplied together").
std::string fit_lsttn_shard_round(PaperGraphTransformerForecaster& model, const GraphTemporalFrame& frame,
                                  const std::string& shared_state_path,
                                  const std::optional<std::string>& checkpoint_path, std::string_view identity_json,
                                  double objective_weight, std::string_view phase = "supervised",
                                  std::optional<double> normalization_mean = std::nullopt,
                                  std::optional<double> normalization_scale = std::nullopt);

}  // namespace vantrel::geo_st
