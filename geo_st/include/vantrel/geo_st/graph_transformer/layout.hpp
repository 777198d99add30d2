#pragma once

// The flat parameter vector of a graph transformer, laid out from seven shape fields: 45 blocks
// at offsets e0 .. e44 (e45 the total), five shared segments exchanged by sharded training and the
// four node-dependent local ranges between them.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vantrel/geo_st/graph_transformer/state.hpp"

namespace vantrel::geo_st {

struct GraphTransformerParameterLayout {
  std::array<std::uint64_t, 46> e{};

  std::uint64_t operator[](std::size_t k) const { return e[k]; }
  std::uint64_t total() const { return e[45]; }
};

struct ParameterSegment {
  std::string_view name;
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const ParameterSegment&, const ParameterSegment&) = default;
};

inline constexpr std::array<std::string_view, 5> shared_segment_names{"input_time", "attention", "routing_temporal",
                                                                       "periodic_fusion", "decoder"};

// The offsets, or std::nullopt when the total does not fit 64 bits.
std::optional<GraphTransformerParameterLayout> checked_parameter_layout(
    std::uint64_t nodes, std::uint64_t hidden, std::uint64_t horizons, std::uint64_t experts, std::uint64_t graph_order,
    std::uint64_t periodicity, std::uint64_t context_window);

// The offsets; a total past 64 bits is refused with InvalidFrame "paper graph-transformer artifact
// is incompatible with the current native architecture; refit and save the model with this
// Vantrel version".
GraphTransformerParameterLayout graph_transformer_parameter_layout(std::uint64_t nodes, std::uint64_t hidden,
                                                                   std::uint64_t horizons, std::uint64_t experts,
                                                                   std::uint64_t graph_order,
                                                                   std::uint64_t periodicity,
                                                                   std::uint64_t context_window);

// The shape fields a fit takes from its frame rather than from the options.
struct ParameterLayoutData {
  std::uint64_t nodes = 1;
  std::uint64_t horizons = 1;
  std::uint64_t context_window = 1;
};

// Refuses, as an allocation would (accel::CapacityExceeded, MemoryError in Python), a layout whose
// parameters and their two moment estimates no memory of this process could hold, naming the
// options that size it: "the parameters of hidden_size 16, experts 2147483648, graph_order 2 and
// periodicity 24 over 4 nodes, 2 horizons and lookback 12 is too large: ...". Without `data`, the
// least any frame asks for (one node, one horizon, a lookback of one), named by the options alone.
void require_parameter_capacity(std::uint64_t hidden, std::uint64_t experts, std::uint64_t graph_order,
                                std::uint64_t periodicity, std::optional<ParameterLayoutData> data);

// The layout of a state's shape fields (refused as above).
GraphTransformerParameterLayout state_parameter_layout(const TrainableGraphTransformerState& state);

// Patch length L = max(1, periodicity / 24) and patch rows W = max(1, ceil(context / L)).
std::uint64_t patch_length(std::uint64_t periodicity);
std::uint64_t patch_rows(std::uint64_t context_window, std::uint64_t periodicity);

std::vector<ParameterSegment> shared_parameter_segments(const GraphTransformerParameterLayout& layout);
std::vector<ParameterSegment> shared_parameter_segments(const TrainableGraphTransformerState& state);

// The stretches of [0, e45) that no shared segment covers, in increasing order.
std::vector<ParameterRange> compute_local_parameter_ranges(const GraphTransformerParameterLayout& layout);
std::vector<ParameterRange> compute_local_parameter_ranges(const TrainableGraphTransformerState& state);

TrainableGraphTransformerState clone_trainable_state(const TrainableGraphTransformerState& state);

}  // namespace vantrel::geo_st
