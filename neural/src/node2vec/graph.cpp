#include "vantrel/neural/node2vec/graph.hpp"

#include <cmath>

#include "graphsage/list_building.hpp"
#include "numeric.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

std::vector<float> resolve_edge_weights(std::size_t edge_count, std::optional<std::span<const float>> edge_weights) {
  if (!edge_weights) return std::vector<float>(edge_count, 1.0f);
  if (edge_weights->size() != edge_count) throw_invalid_argument("edge_weights length must match edge count");
  for (const float w : *edge_weights) {
    if (!std::isfinite(w) || w < 0.0f) throw_invalid_argument("edge_weights must be finite and non-negative");
  }
  return std::vector<float>(edge_weights->begin(), edge_weights->end());
}

WeightedDirectedGraph build_weighted_directed_graph(std::uint64_t node_count, std::span<const NodeEdge> edges,
                                                    std::span<const float> weights) {
  for (const auto& [source, target] : edges) {
    if (source >= node_count || target >= node_count) throw_invalid_argument("edge endpoint must be in [0, node_count)");
  }
  WeightedDirectedGraph graph;
  graph.out_offsets.assign(detail::allocatable_plus_one<std::size_t>(node_count), 0);
  for (std::size_t e = 0; e < edges.size(); ++e) {
    if (weights[e] != 0.0f) ++graph.out_offsets[edges[e].first + 1];
  }
  for (std::uint64_t u = 0; u < node_count; ++u) graph.out_offsets[u + 1] += graph.out_offsets[u];
  graph.targets.resize(graph.out_offsets[node_count]);
  graph.weights.resize(graph.out_offsets[node_count]);
  std::vector<std::size_t> cursor(graph.out_offsets.begin(), graph.out_offsets.end() - 1);
  for (std::size_t e = 0; e < edges.size(); ++e) {
    if (weights[e] == 0.0f) continue;
    const std::size_t slot = cursor[edges[e].first]++;
    graph.targets[slot] = edges[e].second;
    graph.weights[slot] = weights[e];
  }
  graph.neighbors = detail::sorted_distinct_lists(node_count, [&](auto&& emit) {
    for (std::size_t e = 0; e < edges.size(); ++e) {
      if (weights[e] == 0.0f) continue;
      emit(edges[e].first, edges[e].second);
      emit(edges[e].second, edges[e].first);
    }
  });
  return graph;
}

}  // namespace vantrel::neural
