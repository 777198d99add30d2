#pragma once

// The homogeneous graph of the GraphSAGE encoder and the compressed neighbour lists every
// GraphSAGE-family graph is held in.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vantrel::neural {

// Lists of node ids, one after another: list l is ids[offsets[l], offsets[l + 1]).
struct NeighborLists {
  std::vector<std::size_t> offsets{0};
  std::vector<std::uint64_t> ids;

  std::size_t list_count() const { return offsets.size() - 1; }
  std::size_t entry_count() const { return ids.size(); }
  std::span<const std::uint64_t> list(std::size_t l) const {
    return std::span<const std::uint64_t>(ids).subspan(offsets[l], offsets[l + 1] - offsets[l]);
  }

  friend bool operator==(const NeighborLists&, const NeighborLists&) = default;
};

// `count` empty lists.
NeighborLists empty_neighbor_lists(std::size_t count);

// (source, target) of one directed edge.
using NodeEdge = std::pair<std::uint64_t, std::uint64_t>;

struct HomogeneousGraph {
  std::uint64_t node_count = 0;
  // For node u, the distinct targets of all edges (u, v), ascending.
  NeighborLists adjacency;
  // The edges exactly as given: order, duplicates and self loops kept.
  std::vector<NodeEdge> edges;
};

// Fails with "node_count must be positive for a homogeneous graph" or, at the first bad edge,
// "node id {} exceeds graph size {}" (the source is tested before the target).
HomogeneousGraph build_homogeneous_graph(std::uint64_t node_count, std::span<const NodeEdge> edges);

// Every list with its own node added (lists stay sorted and duplicate-free).
NeighborLists add_self_loops(const NeighborLists& adjacency);

}  // namespace vantrel::neural
