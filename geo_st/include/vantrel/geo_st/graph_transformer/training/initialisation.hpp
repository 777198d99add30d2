#pragma once

// A fresh trainable state and the conditioning of an averaged gradient before its optimizer step.

#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/geo_st/graph_transformer/layout.hpp"
#include "vantrel/geo_st/graph_transformer/state.hpp"

namespace vantrel::geo_st {

// Every fit draws the same values for the same shape: uniform in [-0.04, 0.04) from a fixed
// xorshift64 stream, with the layer-norm gains set to 1. Moments, counters and fingerprints are
// zero, the normalisation the identity.
TrainableGraphTransformerState init_parameters(std::uint64_t nodes, std::uint64_t hidden,
                                               std::uint64_t attention_heads, std::uint64_t periodicity,
                                               std::uint64_t recent_window, std::uint64_t lookback,
                                               std::uint64_t horizon, std::uint64_t experts,
                                               std::uint64_t graph_order);

// [e0, e8) (up to the attention blocks the masked-subseries encoder reads) and [e31, e45) (the
// encoder's and the pretraining's own blocks): what the long-short fusion profile's supervised
// training leaves as pretraining left it, since its frozen encodings are computed from them.
std::vector<ParameterRange> frozen_lsttn_ranges(const GraphTransformerParameterLayout& layout);

void zero_frozen_lsttn_gradients(const GraphTransformerParameterLayout& layout, std::span<double> gradient);
void zero_shared_segment_gradients(const TrainableGraphTransformerState& state, std::span<double> gradient);

// Scales the gradient to norm 3 when its norm (summed in index order) is above 3; a norm that is
// not a number leaves it as it is.
void clip_gradient_norm(std::span<double> gradient);

}  // namespace vantrel::geo_st
