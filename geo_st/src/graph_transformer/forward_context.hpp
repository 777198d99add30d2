#pragma once

// What the common steps of a forward pass hand to the profile stages: the tape, the layout, the
// shapes, and the node indices of the constants and states recorded so far.

#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/geo_st/graph_transformer/forward.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"

namespace vantrel::geo_st {

using NodeList = std::vector<std::uint64_t>;

struct ForwardContext {
  ForwardContext(const TrainableGraphTransformerState& s, const GraphTransformerForwardInput& in)
      : state(s),
        input(in),
        adjacency(*in.adjacency),
        layout(state_parameter_layout(s)),
        tape(in.record_only),
        nodes(s.nodes),
        hidden(s.hidden),
        horizons(s.horizons),
        rows(in.window.size()) {}

  const TrainableGraphTransformerState& state;
  const GraphTransformerForwardInput& input;
  const CsrAdjacency& adjacency;
  GraphTransformerParameterLayout layout;
  ScalarTape tape;
  std::size_t nodes = 0;     // n
  std::size_t hidden = 0;    // h
  std::size_t horizons = 0;  // H
  std::size_t rows = 0;      // T
  std::vector<NodeList> window;       // [t][i] constants of the window values
  NodeList edge_weights;              // one constant per stored edge weight, CSR order
  NodeList reverse_weights;           // one constant per weight of the re-normalised reverse graph
  std::vector<std::vector<NodeList>> embedded;  // [t][i][u] of the masked rows
  std::vector<NodeList> temporal;     // T_i, [i][u]

  // The leaf of parameter p is node p.
  std::uint64_t param(std::uint64_t p) const { return p; }

  // Output columns [lo, hi) of the input-major map at `block` (K rows of `width` weights, then the
  // biases) applied to x: each column starts at its bias leaf and adds mul(weight, x[k]) in order.
  NodeList affine_block(std::uint64_t block, std::span<const std::uint64_t> x, std::size_t width, std::size_t lo,
                        std::size_t hi);
  NodeList affine_block(std::uint64_t block, std::span<const std::uint64_t> x) {
    return affine_block(block, x, hidden, 0, hidden);
  }
};

// Profile stages: each leaves the representation z_i of every node.
std::vector<NodeList> gated_graph_temporal_stage(ForwardContext& context);

}  // namespace vantrel::geo_st
