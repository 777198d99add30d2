#pragma once

// One pretraining window as its node chunks share it, and the tape of a chunk: the network of each
// of its nodes followed by that node's loss terms, summed into one accumulator.

#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/geo_st/graph_transformer/layout.hpp"
#include "vantrel/geo_st/graph_transformer/state.hpp"
#include "vantrel/geo_st/graph_transformer/tape.hpp"

namespace vantrel::geo_st {

struct PretrainingWindow {
  std::span<const std::vector<double>> rows;
  std::span<const std::uint64_t> visible;  // ascending
  std::span<const std::uint64_t> masked;   // ascending
  std::uint64_t steps = 0;                 // seeds the dropout
  double zero = 0.0;                       // values within 1e-12 of it are not observed
  double share = 1.0;                      // 1 / max(observed masked values, 1)
  double target_scale = 1.0;
};

bool pretraining_observed(double value, double zero);

// Records nodes [first, last) on a tape that holds parameter p's leaf at node p, and returns the
// accumulator of their loss terms (a constant 0 pushed first, then the constant share).
std::uint64_t record_pretraining_chunk(ScalarTape& tape, const TrainableGraphTransformerState& state,
                                       const GraphTransformerParameterLayout& layout, const PretrainingWindow& window,
                                       std::size_t first, std::size_t last);

}  // namespace vantrel::geo_st
