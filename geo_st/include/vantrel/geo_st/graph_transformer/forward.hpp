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
  // The graphon profile's environment (expert) held out by its training: that expert's gate logit
  // is lowered by 30 and no gradient reaches the expert graphons. Absent at inference.
  std::optional<std::uint64_t> held_out_environment;
  GraphTransformerProfile profile = GraphTransformerProfile::GatedGraphTemporal;
  std::span<const std::vector<double>> window;  // T rows of n normalised values, oldest first
  std::uint64_t window_origin_steps = 0;        // history rows before the window's first row
  const CsrAdjacency* adjacency = nullptr;
  // The long-short fusion profile's frozen encoding of the window's long history (required by
  // that profile, ignored by the others): lsttn_encoding_count patches, each `nodes` vectors of
  // `hidden` values, patch-major (the layout of FrozenPatchEncoding::values).
  std::optional<std::span<const float>> lsttn_encoding;
  std::uint64_t lsttn_encoding_count = 0;
  // One row of `nodes` time-of-day phases per window row, read by the long-short fusion profile.
  std::optional<std::span<const std::vector<double>>> time_of_day_rows;
  bool patch_periods = false;  // periodic features and lags counted in patches (pretraining)
  bool record_only = false;    // values left to the accelerator's evaluation of the exported tape
  bool training = false;       // dropout of the long-short fusion profile
};

struct GraphTransformerForwardOutput {
  std::vector<std::vector<std::uint64_t>> predictions;  // [node][horizon]
  // The heterogeneous profile's router probabilities: per node its temporal then its spatial
  // list of `experts` nodes (2 n lists); empty for the other profiles.
  std::vector<std::vector<std::uint64_t>> routing;
  ScalarTape tape;
  std::vector<std::vector<std::uint64_t>> node_states;  // [node][hidden unit]
};

// Callers pass a state whose vectors cover its layout and a window of rows of `nodes` values
// over a graph of `nodes` rows (the model checks at use ensure both), and for the long-short
// fusion profile an encoding of at least one patch; the pass reports nothing.
GraphTransformerForwardOutput graph_transformer_forward(const TrainableGraphTransformerState& state,
                                                        const GraphTransformerForwardInput& input);

}  // namespace vantrel::geo_st
