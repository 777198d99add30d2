#pragma once

// The three diffusion supports of the long-short fusion profile's graph convolutions: forward
// (the stored edges), backward (the re-normalised reverse graph) and adaptive (a softmax over
// each node's self-looped neighbour list of learned node-embedding affinities).

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "graph_transformer/forward_context.hpp"

namespace vantrel::geo_st {

// Per node, its (neighbour, weight node) pairs in stored order.
using DiffusionSupport = std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>;

// The forward and backward supports: weights are the constants the pass already recorded.
DiffusionSupport forward_support(const ForwardContext& context);
DiffusionSupport backward_support(const ForwardContext& context);

// The adaptive support of one embedding pair (10 values per node each, at `row_table` and
// `column_table`): row i weighs its self-looped neighbours j by the softmax of
// max(0, E_row[i] . E_col[j]).
DiffusionSupport adaptive_transition_weights(ForwardContext& context, std::uint64_t row_table,
                                             std::uint64_t column_table);

// (A v)_i[u] = sum over row i's pairs (j, w) of w v_j[u], each unit from its own constant 0.
std::vector<NodeList> apply_support(ScalarTape& tape, const DiffusionSupport& support, const std::vector<NodeList>& v);

// For every node the concatenation v_i, (A1 v)_i, (A1^2 v)_i, (A2 v)_i, (A2^2 v)_i, (A3 v)_i,
// (A3^2 v)_i: the 7h inputs of a graph convolution, the six products computed in that order.
std::vector<NodeList> graph_convolution_inputs(ScalarTape& tape, const DiffusionSupport& forward,
                                               const DiffusionSupport& backward, const DiffusionSupport& adaptive,
                                               const std::vector<NodeList>& v);

}  // namespace vantrel::geo_st
