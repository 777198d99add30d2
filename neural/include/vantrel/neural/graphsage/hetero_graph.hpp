#pragma once

// Relation-typed graphs: the HeteroGraph the relation-typed encoder computes on and the
// node-typed HinSageGraph the HinSAGE encoder accepts.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vantrel/neural/graphsage/graph.hpp"

namespace vantrel::neural {

struct HeteroTypedEdge {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  std::uint64_t relation = 0;

  friend bool operator==(const HeteroTypedEdge&, const HeteroTypedEdge&) = default;
};

// "HeteroTypedEdge { source: 3, target: 5, relation: 1 }"
std::string diagnostic_text(const HeteroTypedEdge& edge);

// The signature of one relation: (source node type, relation id, target node type).
struct RelationTypeTriple {
  std::uint64_t source_type = 0;
  std::uint64_t relation = 0;
  std::uint64_t target_type = 0;

  friend bool operator==(const RelationTypeTriple&, const RelationTypeTriple&) = default;
};

// "(0, 1, 2)"
std::string diagnostic_text(const RelationTypeTriple& triple);

// Per node and relation, the sorted distinct targets: list (node * relation_count + relation).
struct RelationNeighborLists {
  std::size_t relation_count = 0;
  NeighborLists lists;

  std::size_t node_count() const { return relation_count == 0 ? 0 : lists.list_count() / relation_count; }
  std::span<const std::uint64_t> list(std::size_t node, std::size_t relation) const {
    return lists.list(node * relation_count + relation);
  }

  friend bool operator==(const RelationNeighborLists&, const RelationNeighborLists&) = default;
};

// node_count nodes with relation_count empty lists each.
RelationNeighborLists edgeless_relation_lists(std::size_t node_count, std::size_t relation_count);

struct HeteroGraph {
  std::vector<HeteroTypedEdge> edges;  // as given: order and duplicates kept
  RelationNeighborLists adjacency;
  std::uint64_t node_count = 0;
  std::uint64_t relation_count = 0;
};

struct HinSageGraph {
  std::vector<std::uint64_t> node_types;  // one per node
  std::vector<RelationTypeTriple> edge_type_triples;  // position r is the signature of relation r
  std::vector<HeteroTypedEdge> edges;
  std::uint64_t node_count = 0;
  std::uint64_t node_type_count = 0;
  std::uint64_t relation_count = 0;
};

HeteroGraph build_hetero_graph(std::uint64_t node_count, std::uint64_t relation_count,
                               std::vector<HeteroTypedEdge> edges);

HinSageGraph build_hinsage_graph(std::vector<std::uint64_t> node_types, std::uint64_t node_type_count,
                                 std::uint64_t relation_count, std::vector<RelationTypeTriple> edge_type_triples,
                                 std::vector<HeteroTypedEdge> edges);

// The HeteroGraph of a HinSAGE graph; with neighbour limits, each node keeps the k smallest
// distinct targets of relation r (k = neighbor_samples[r], 0 = all).
HeteroGraph hinsage_to_hetero_graph(const HinSageGraph& graph, std::span<const std::uint64_t> neighbor_samples);

}  // namespace vantrel::neural
