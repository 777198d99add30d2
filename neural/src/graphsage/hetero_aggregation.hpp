#pragma once

#include <optional>

#include "accel_bridge.hpp"
#include "vantrel/neural/graphsage/hetero_graph.hpp"

namespace vantrel::neural::detail {

// The per-relation means as one sparse matrix of R * n rows, relation-major: row r * n + i holds
// column r * n + j with weight 1 / length for every neighbour j of relation r of node i. Its
// operand is R stacked copies of the node rows. Nothing when a row, column or offset does not fit
// in 32 bits.
std::optional<DiffusionCsr> relation_major_csr(const RelationNeighborLists& lists);

// R copies of the rows, one after another.
std::vector<float> stacked_copies(std::span<const float> rows, std::size_t copies);

}  // namespace vantrel::neural::detail
