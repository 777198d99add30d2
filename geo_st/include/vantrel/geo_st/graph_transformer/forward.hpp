#pragma once

// One forward pass of the graph transformer, recorded on a fresh scalar tape: a window of
// normalised node history in, the tape nodes of every node's forecast for every horizon out.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/geo_st/csr_adjacency.hpp"
#include "vantrel/geo_st/graph_transformer/config.hpp"
#include "vantrel/geo_st/graph_transformer/state.hpp"
#include "vantrel/geo_st/graph_transformer/tape.hpp"

namespace vantrel::geo_st {

struct GraphTransformerForwardInput {
  std::optional<std::uint64_t> held_out_environment;  // training of the graphon profile only
  GraphTransformerProfile profile = GraphTransformerProfile::GatedGraphTemporal;
  std::span<const std::vector<double>> window;  // T rows of n normalised values, oldest first
  std::uint64_t window_origin_steps = 0;        // history rows before the window's first row
  const CsrAdjacency* adjacency = nullptr;
  std::optional<std::vector<double>> lsttn_encoding;  // long-short fusion only
  std::uint64_t lsttn_encoding_count = 0;
  std::optional<std::span<const std::vector<double>>> time_of_day_rows;
  bool patch_periods = false;
  bool record_only = false;
  bool training = false;
};

struct GraphTransformerForwardOutput {
  std::vector<std::vector<std::uint64_t>> predictions;  // [node][horizon]
  std::vector<std::vector<std::uint64_t>> routing;      // heterogeneous profile only
  ScalarTape tape;
  std::vector<std::vector<std::uint64_t>> node_states;  // [node][hidden unit]
};

// Callers pass a state whose vectors cover its layout and a window of rows of `nodes` values
// over a graph of `nodes` rows (the model checks at use ensure both); the pass reports nothing.
GraphTransformerForwardOutput graph_transformer_forward(const TrainableGraphTransformerState& state,
                                                        const GraphTransformerForwardInput& input);

}  // namespace vantrel::geo_st
