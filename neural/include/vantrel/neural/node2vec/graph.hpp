#pragma once

// The directed, weighted graph Node2Vec walks on.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vantrel/neural/graphsage/graph.hpp"

namespace vantrel::neural {

struct WeightedDirectedGraph {
  // Out-edges of node u: targets[out_offsets[u], out_offsets[u + 1]) with their weights, in input
  // order, zero-weight edges left out, parallel edges kept.
  std::vector<std::size_t> out_offsets{0};
  std::vector<std::uint64_t> targets;
  std::vector<float> weights;
  // Per node, the nodes joined to it by a kept edge in either direction (sorted, distinct).
  NeighborLists neighbors;

  std::size_t node_count() const { return out_offsets.size() - 1; }
  std::size_t out_degree(std::size_t u) const { return out_offsets[u + 1] - out_offsets[u]; }
};

// One weight per edge: all 1 when absent; refuses "edge_weights length must match edge count" and
// "edge_weights must be finite and non-negative".
std::vector<float> resolve_edge_weights(std::size_t edge_count, std::optional<std::span<const float>> edge_weights);

// Refuses "edge endpoint must be in [0, node_count)".
WeightedDirectedGraph build_weighted_directed_graph(std::uint64_t node_count, std::span<const NodeEdge> edges,
                                                    std::span<const float> weights);

}  // namespace vantrel::neural
