#include "vantrel/neural/graphsage/graph.hpp"

#include <algorithm>
#include <string>

#include "graphsage/list_building.hpp"
#include "numeric.hpp"
#include "parallel.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

NeighborLists empty_neighbor_lists(std::size_t count) {
  NeighborLists lists;
  lists.offsets.assign(detail::allocatable_plus_one<std::size_t>(count), 0);
  return lists;
}

HomogeneousGraph build_homogeneous_graph(std::uint64_t node_count, std::span<const NodeEdge> edges) {
  if (node_count == 0) throw_invalid_argument("node_count must be positive for a homogeneous graph");
  for (const auto& [source, target] : edges) {
    for (const std::uint64_t id : {source, target}) {
      if (id >= node_count) {
        throw_invalid_argument("node id " + std::to_string(id) + " exceeds graph size " + std::to_string(node_count));
      }
    }
  }
  HomogeneousGraph graph;
  graph.node_count = node_count;
  graph.adjacency = detail::sorted_distinct_lists(node_count, [&](auto&& emit) {
    for (const auto& [source, target] : edges) emit(source, target);
  });
  graph.edges.assign(edges.begin(), edges.end());
  return graph;
}

NeighborLists add_self_loops(const NeighborLists& adjacency) {
  const std::size_t n = adjacency.list_count();
  NeighborLists out;
  out.offsets.assign(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto list = adjacency.list(i);
    const bool has_self = std::binary_search(list.begin(), list.end(), std::uint64_t{i});
    out.offsets[i + 1] = out.offsets[i] + list.size() + (has_self ? 0 : 1);
  }
  out.ids.resize(out.offsets[n]);
  detail::parallel_blocks(n, 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const auto list = adjacency.list(i);
      auto dest = out.ids.begin() + static_cast<std::ptrdiff_t>(out.offsets[i]);
      const auto split = std::lower_bound(list.begin(), list.end(), std::uint64_t{i});
      dest = std::copy(list.begin(), split, dest);
      if (split == list.end() || *split != i) *dest++ = i;
      std::copy(split, list.end(), dest);
    }
  });
  return out;
}

}  // namespace vantrel::neural
