#pragma once

// The components of the long-short fusion stage, one per view, for the stage and its tests.

#include <cstdint>
#include <vector>

#include "graph_transformer/diffusion_supports.hpp"
#include "graph_transformer/forward_context.hpp"

namespace vantrel::geo_st {

// Four stride-2 dilated (1, 2, 4, 8) convolutions with GELU, each followed by a max-pool of
// window 3 and stride 2, over one node's patch sequence (K vectors of h nodes); the trend is the
// last pooled position of the fourth stage.
NodeList long_trend_convolution(ForwardContext& context, std::vector<NodeList> patches);

// Every node's short-term vector, shared by all nodes of the pass.
std::vector<NodeList> short_graph_wavenet_branch(ForwardContext& context, const DiffusionSupport& forward,
                                                 const DiffusionSupport& backward);

// z = ReLU(C [short, B ReLU(A [trend, periodic 1, periodic 2])]), the ReLUs against the node's
// one constant 0.
NodeList long_short_fusion_mlp(ForwardContext& context, const NodeList& trend, const NodeList& first_periodic,
                               const NodeList& second_periodic, const NodeList& short_term, std::uint64_t zero);

}  // namespace vantrel::geo_st
