#pragma once

// The learned graph kernel: a GraphSAGE encoder trained on the lane graph of the first
// relationship search, over six standardised geographic and level features per lane.

#include <cstdint>
#include <string_view>
#include <vector>

#include "frame_view.hpp"
#include "relationships.hpp"

namespace vantrel::geo_st::market {

// One embedding per lane, in lane order: the encoder's final layer (neural_hidden_dim wide), or
// the six standardised features when the lane graph has no edge. Failures are InvalidFrame with
// the neural or accelerator error's text after "invalid learned market graph: ", "invalid market
// graph backend: ", "invalid market graph kernel: " or "market graph kernel fitting failed: ".
std::vector<std::vector<float>> fit_market_graph_kernel(const FrameView& frame,
                                                        const std::vector<double>& primary_means,
                                                        const std::vector<double>& secondary_means,
                                                        const RelationshipSet& first_pass,
                                                        std::uint64_t neural_hidden_dim,
                                                        std::uint64_t neural_epochs, std::string_view backend);

}  // namespace vantrel::geo_st::market
