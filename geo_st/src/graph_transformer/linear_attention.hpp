#pragma once

// Normalised linear attention on the tape: keys are L2-normalised once into a running key sum
// and key-value table, so a query costs O(w^2) nodes however many keys there are. Every key
// contributes in proportion to 1 + q.k, and an anchor value row carries the weight of the key
// count, so that a query orthogonal to every key (or a zero query) returns the anchor.

#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/geo_st/graph_transformer/tape.hpp"

namespace vantrel::geo_st {

struct LinearAttentionState {
  std::vector<std::uint64_t> ksum;            // w nodes
  std::vector<std::vector<std::uint64_t>> kv;  // w x w nodes
  std::uint64_t count = 0;                    // key rows
};

// x_k / sqrt(1e-12 + sum of squares), the sum folded in order from the constant 1e-12.
std::vector<std::uint64_t> tape_l2_normalize(ScalarTape& tape, std::span<const std::uint64_t> x);

// The state of R key rows and R value rows of width w (the width of the first key row).
LinearAttentionState linear_attention_state(ScalarTape& tape, std::span<const std::vector<std::uint64_t>> keys,
                                            std::span<const std::vector<std::uint64_t>> values);

// out[c] = (R anchor[c] + sum_a q^[a] kv[a][c]) / (R + q^ . ksum).
std::vector<std::uint64_t> linear_attention_readout(ScalarTape& tape, std::span<const std::uint64_t> query,
                                                    const LinearAttentionState& state,
                                                    std::span<const std::uint64_t> anchor);

}  // namespace vantrel::geo_st
