#pragma once

// Shape checks of loaded GraphSAGE-family artifacts: a file that does not describe a usable
// encoder is refused before any of its lists is indexed.

#include <cstddef>
#include <span>
#include <vector>

#include "vantrel/neural/graphsage/hetero_layers.hpp"
#include "vantrel/neural/graphsage/layers.hpp"

namespace vantrel::neural::detail {

void check_artifact_layers(std::size_t input_dim, std::size_t output_dim, std::span<const std::size_t> hidden_dims,
                           std::span<const GraphSageLayer> layers);

void check_artifact_layers(std::size_t input_dim, std::size_t output_dim, std::size_t relation_count,
                           std::span<const std::size_t> hidden_dims, std::span<const HeteroGraphSageLayer> layers);

}  // namespace vantrel::neural::detail
