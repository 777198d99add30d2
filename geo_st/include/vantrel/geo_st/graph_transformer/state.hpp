#pragma once

// What a graph transformer learns and needs to go on learning: the flat parameter vector, both
// Adam moment vectors, step counters, fingerprints, the shape fields of its parameter layout and
// its normalisation. Full-size in memory; compact (local ranges only) only in saved copies.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vantrel::geo_st {

using ParameterRange = std::pair<std::uint64_t, std::uint64_t>;  // [start, end)

struct TrainableGraphTransformerState {
  std::vector<double> parameters;
  std::vector<double> first_moment;
  std::vector<double> second_moment;
  std::uint64_t steps = 0;
  std::uint64_t shared_steps = 0;
  std::uint64_t local_steps = 0;
  std::uint64_t architecture_fingerprint = 0;
  std::uint64_t backbone_fingerprint = 0;
  std::uint64_t shard_data_fingerprint = 0;
  std::uint64_t warm_start_policy_fingerprint = 0;
  std::uint64_t nodes = 0;
  std::uint64_t hidden = 0;
  std::uint64_t attention_heads = 0;
  std::uint64_t periodicity = 0;
  std::uint64_t recent_window = 0;
  std::uint64_t context_window = 0;
  std::uint64_t horizons = 0;
  std::uint64_t experts = 0;
  std::uint64_t graph_order = 0;
  std::uint64_t periodic_short_lag = 0;  // 0 stands for periodicity
  double target_scale = 1.0;
  double normalized_zero = 0.0;
  std::optional<std::vector<ParameterRange>> local_parameter_ranges;  // compact shard-local states only
  // Run-time flags of a sharded fit, never written: separate shared and local step counters (every
  // phase but Both), and shared segments left as they are (LocalAdaptation).
  bool split_step_counters = false;
  bool freeze_shared = false;

  friend bool operator==(const TrainableGraphTransformerState&, const TrainableGraphTransformerState&) = default;
};

}  // namespace vantrel::geo_st
