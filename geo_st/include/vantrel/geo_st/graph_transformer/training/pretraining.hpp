#pragma once

// Masked-patch pretraining of the long-short fusion profile's masked-subseries transformer: about
// three quarters of a long-history window's patches are hidden and every node's hidden values are
// reconstructed from its visible patches.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/geo_st/backend.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"
#include "vantrel/geo_st/graph_transformer/state.hpp"

namespace vantrel::geo_st {

// The entries pretraining reads, ascending: the encoder's attention blocks [e5, e8) and the
// encoder's and decoder's own blocks [e31, e45).
std::array<ParameterRange, 2> pretraining_parameter_ranges(const GraphTransformerParameterLayout& layout);

// The patches of one window: `masked` (min(floor((3g + 3) / 4), g - 1) of the g patches) and the
// `visible` rest, both ascending, drawn by a Fisher-Yates shuffle seeded from the step counter,
// so a window trained again after the same number of steps hides the same patches.
struct PretrainingMask {
  std::vector<std::uint64_t> masked;
  std::vector<std::uint64_t> visible;
};
PretrainingMask pretraining_mask(std::uint64_t steps, std::uint64_t patches);

// Nodes per tape: 16 on the CPU, 32 on an accelerator, at most `nodes` and at least 1.
std::uint64_t pretraining_chunk_size(std::uint64_t nodes, bool accelerated);

// One window of `length` rows (one value per node each): the mean over the observed masked values
// (those further than 1e-12 from the state's normalised zero) of the smoothed absolute
// reconstruction error in raw units, sqrt((scale (reconstruction - value))^2 + 1e-12). On the CPU
// the nodes' gradients are summed over chunks and applied by one adamw_step; on an accelerator
// (plain mode only) each chunk takes its own accelerated tape step, which counts `steps`.
// Refused as InvalidFrame when the length is not a whole number of patches or gives fewer than
// two. Returns the window's loss.
// Only the entries pretraining reads take its steps; every other entry (the supervised blocks
// above all) keeps its value and both moments. Stepped, they would meet a zero gradient plus the
// weight decay, which the moments' normalisation turns into a shrink of about the learning rate
// per step before supervised training has begun. The step counters count as for any step.
double pretrain_masked_patches(TrainableGraphTransformerState& state, std::span<const std::vector<double>> window,
                               std::uint64_t length, const ComputeBackendSelection& backend, double learning_rate,
                               double weight_decay);

}  // namespace vantrel::geo_st
