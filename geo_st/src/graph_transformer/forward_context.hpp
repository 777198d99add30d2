#pragma once

// What the common steps of a forward pass hand to the profile stages: the tape, the layout, the
// shapes, the graph structures, and the node indices of the constants and states recorded so far.

#include <algorithm>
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
  std::uint64_t short_period = 1;  // P_s and P_l of the periodic features
  std::uint64_t long_period = 1;
  CsrAdjacency reverse;                       // the reverse adjacency, row-normalised twice
  std::vector<NodeList> self_looped;          // row i's columns, then i itself unless listed
  std::vector<NodeList> window;               // [t][i] constants of the window values
  NodeList edge_weights;                      // one constant per stored edge weight, CSR order
  NodeList reverse_weights;                   // one constant per weight of `reverse`
  std::vector<std::vector<NodeList>> embedded;  // [t][i][u] of the masked rows
  std::vector<std::vector<std::uint64_t>> hops;  // [i][j], profiles with hop-distance biases
  std::vector<NodeList> temporal;             // T_i, [i][u]
  std::vector<NodeList> spatial;              // S_i, [i][u], spatial attention of the graphon profile

  // The leaf of parameter p is node p.
  std::uint64_t param(std::uint64_t p) const { return p; }

  // Output columns [lo, hi) of the input-major map at `block` (K rows of `width` weights, then the
  // biases) applied to x: each column starts at its bias leaf and adds mul(weight, x[k]) in order.
  NodeList affine_block(std::uint64_t block, std::span<const std::uint64_t> x, std::size_t width, std::size_t lo,
                        std::size_t hi);
  NodeList affine_block(std::uint64_t block, std::span<const std::uint64_t> x) {
    return affine_block(block, x, hidden, 0, hidden);
  }

  // One output of an output-major row (x.size() weights, then the bias): the bias leaf, then
  // mul(weight, x[u]) added in unit order.
  std::uint64_t output_row(std::uint64_t row, std::span<const std::uint64_t> x);

  // Softmax attention per head slice (unit ranges [c h / A, (c + 1) h / A)): score_r = dot(query,
  // key r) over the slice, plus biases[r] when biases are given; the slice of the result is the
  // softmax-weighted sum of the value rows.
  NodeList attention(const NodeList& query, std::span<const NodeList> keys, std::span<const NodeList> values,
                     std::span<const std::uint64_t> biases = {});

  // The distance-bias leaf of the pair (i, j); unreachable pairs use the last one.
  std::uint64_t hop_bias(std::size_t i, std::size_t j) const {
    return param(layout[11] + std::min<std::uint64_t>(nodes, hops[i][j]));
  }

  // Elementwise sums, one add node per unit.
  NodeList add(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b);
};

// Head slice c of h units over A heads.
inline std::size_t head_begin(std::size_t c, std::size_t h, std::size_t heads) { return c * h / heads; }
inline std::size_t head_end(std::size_t c, std::size_t h, std::size_t heads) { return (c + 1) * h / heads; }

// Profile stages: each leaves the representation z_i of every node. The mixture profiles also
// write their own predictions (and routing) into `out`.
std::vector<NodeList> heterogeneous_moe_stage(ForwardContext& context, GraphTransformerForwardOutput& out);
std::vector<NodeList> efficient_high_order_stage(ForwardContext& context);
std::vector<NodeList> long_short_fusion_stage(ForwardContext& context);
std::vector<NodeList> gated_graph_temporal_stage(ForwardContext& context);
std::vector<NodeList> spatial_shift_graphon_stage(ForwardContext& context, GraphTransformerForwardOutput& out);

}  // namespace vantrel::geo_st
