#pragma once

// The frozen masked-subseries encoder of the long-short fusion profile: a node's long history cut
// into patches of one hour (periodicity / 24 rows), embedded by a learned convolution plus a
// learned position, then four post-norm transformer encoder layers (ReLU feed-forward of width
// 4 hidden), run independently per node on the worker pool. It computes on plain doubles, never on
// the tape, so the supervised loss leaves its weights (the masked-patch pretraining's) untouched.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/geo_st/backend.hpp"
#include "vantrel/geo_st/graph_transformer/state.hpp"

namespace vantrel::geo_st {

// One encoder state per patch and node, narrowed to single precision: `patches` x `nodes` x
// `hidden` values, patch-major (patch p, node i, unit u at (p * nodes + i) * hidden + u).
struct FrozenPatchEncoding {
  std::uint64_t patches = 0;
  std::uint64_t nodes = 0;
  std::uint64_t hidden = 0;
  std::vector<float> values;

  float at(std::uint64_t patch, std::uint64_t node, std::uint64_t unit) const {
    return values[(patch * nodes + node) * hidden + unit];
  }
  friend bool operator==(const FrozenPatchEncoding&, const FrozenPatchEncoding&) = default;
};

// The patch count of `rows` history rows: rows / max(1, periodicity / 24); rows after the last
// whole patch are not read.
std::uint64_t frozen_patch_count(std::uint64_t rows, std::uint64_t periodicity);

// Encodes the first `row_count` rows (oldest first, `nodes` values each) for every node of the
// state. With a selection whose backend is not "cpu", dense layers of at least 16384
// multiply-adds, layer norms and attention softmaxes of at least 16384 entries run on the
// accelerator in single precision; their failures are InvalidBackend with the accelerator's
// text, and an accelerated score matrix past 2^32 - 1 entries is InvalidFrame "attention matrix
// exceeds u32 CSR limits". Of failing nodes the lowest reports. Without a selection (or on
// "cpu") nothing fails and the result does not depend on the number of threads.
// Callers guarantee a parameter vector covering the state's layout and rows of `nodes` values.
FrozenPatchEncoding encode_frozen_mst_patches(const TrainableGraphTransformerState& state,
                                              std::span<const std::vector<double>> rows, std::uint64_t row_count,
                                              const ComputeBackendSelection* selection);

// One node's work on the given rows, in double precision: patch states (K rows of `hidden`
// values, row-major) after the patch embedding alone, and after all four layers.
std::vector<double> embed_long_history_patches(const TrainableGraphTransformerState& state,
                                               std::span<const std::vector<double>> rows, std::size_t node);
std::vector<double> encode_node_patch_states(const TrainableGraphTransformerState& state,
                                             std::span<const std::vector<double>> rows, std::size_t node,
                                             const ComputeBackendSelection* selection);

// Every row of `width` values (count = rows.size() / width) normalised to zero mean and unit
// population variance (epsilon 1e-5), times gamma (at `gamma` in the parameters) plus beta
// (right after it).
std::vector<double> layer_norm_rows(std::span<const double> parameters, std::uint64_t gamma,
                                    std::span<const double> rows, std::size_t width,
                                    const ComputeBackendSelection* selection);

}  // namespace vantrel::geo_st
