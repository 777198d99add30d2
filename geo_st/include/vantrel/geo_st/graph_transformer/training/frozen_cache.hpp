#pragma once

// Supervised training of the long-short fusion profile: the frozen masked-subseries encodings of
// every supervised origin's window (kept for a fit when they fit its budget, else recomputed),
// the loss and gradient of one origin, and a batch's averaged loss and gradient.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/geo_st/csr_adjacency.hpp"
#include "vantrel/geo_st/frame.hpp"
#include "vantrel/geo_st/graph_transformer/encoder.hpp"
#include "vantrel/geo_st/graph_transformer/state.hpp"

namespace vantrel::geo_st {

// One encoding per supervised origin, in origin order, of history rows [s, s + lookback), on the
// CPU; the origins are encoded in parallel.
std::vector<FrozenPatchEncoding> build_frozen_mst_cache(std::span<const std::uint64_t> origins,
                                                        std::uint64_t lookback,
                                                        const TrainableGraphTransformerState& state,
                                                        std::span<const std::vector<double>> history);

// The single-precision values a cache of these origins holds; a product past 64 bits saturates.
std::uint64_t frozen_cache_values(std::uint64_t origins, std::uint64_t lookback, std::uint64_t periodicity,
                                  std::uint64_t nodes, std::uint64_t hidden);

// What every origin's evaluation reads; nothing of it changes.
struct LsttnSampleContext {
  std::uint64_t lookback = 0;
  std::span<const std::uint64_t> origins;  // ascending
  const TrainableGraphTransformerState* state = nullptr;
  std::span<const std::vector<double>> history;  // normalised rows
  const CsrAdjacency* adjacency = nullptr;       // row-normalised
  std::span<const std::vector<double>> targets;  // supervision rows: non-owned nodes at the normalised zero
  const GraphTemporalFrame* frame = nullptr;     // horizon, masks and target weights
  const std::vector<FrozenPatchEncoding>* cache = nullptr;  // one entry per origin, or none
  std::optional<std::span<const std::vector<double>>> time_of_day;
};

struct LsttnGradient {
  double loss = 0.0;
  std::vector<double> gradient;  // one entry per parameter
};

// The weighted mean over the origin's target cells of sqrt((scale (prediction - target))^2 +
// 1e-12), in raw units: a cell counts when it is observed (target mask), not imputed and owned,
// with its target weight (1 without weights); the weights' sum is floored at 1. The gradient is
// that of a training forward pass, on the CPU.
LsttnGradient lsttn_sample_gradient(const LsttnSampleContext& context, std::uint64_t origin);
// The same recorded on the scalar tape whatever the window holds: what the dense pass that
// lsttn_sample_gradient runs equals bit for bit.
LsttnGradient lsttn_sample_gradient_on_tape(const LsttnSampleContext& context, std::uint64_t origin);

// The batch's origins evaluated in parallel; losses and gradients summed in origin order (each
// gradient released once added) and divided by the batch size. The same on any number of threads.
LsttnGradient evaluate_lsttn_batch(const LsttnSampleContext& context, std::span<const std::uint64_t> batch);

}  // namespace vantrel::geo_st
