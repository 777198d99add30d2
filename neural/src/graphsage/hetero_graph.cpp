#include "vantrel/neural/graphsage/hetero_graph.hpp"

#include <algorithm>
#include <new>
#include <string>

#include "graphsage/list_building.hpp"
#include "size_checks.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {

std::size_t list_count(std::uint64_t node_count, std::uint64_t relation_count) {
  detail::check_relation_lists(node_count, relation_count);
  return node_count * relation_count;
}

void check_typed_edges(std::span<const HeteroTypedEdge> edges, std::uint64_t node_count,
                       std::uint64_t relation_count) {
  for (const HeteroTypedEdge& edge : edges) {
    for (const std::uint64_t id : {edge.source, edge.target}) {
      if (id >= node_count) {
        throw_invalid_argument("node id " + std::to_string(id) + " exceeds graph size " + std::to_string(node_count));
      }
    }
    if (edge.relation >= relation_count) {
      throw_invalid_argument("relation id " + std::to_string(edge.relation) + " exceeds relation count " +
                             std::to_string(relation_count));
    }
  }
}

RelationNeighborLists relation_lists(std::span<const HeteroTypedEdge> edges, std::uint64_t node_count,
                                     std::uint64_t relation_count) {
  RelationNeighborLists lists;
  lists.relation_count = relation_count;
  lists.lists = detail::sorted_distinct_lists(list_count(node_count, relation_count), [&](auto&& emit) {
    for (const HeteroTypedEdge& edge : edges) emit(edge.source * relation_count + edge.relation, edge.target);
  });
  return lists;
}

}  // namespace

std::string diagnostic_text(const HeteroTypedEdge& edge) {
  return "HeteroTypedEdge { source: " + std::to_string(edge.source) + ", target: " + std::to_string(edge.target) +
         ", relation: " + std::to_string(edge.relation) + " }";
}

std::string diagnostic_text(const RelationTypeTriple& triple) {
  return "(" + std::to_string(triple.source_type) + ", " + std::to_string(triple.relation) + ", " +
         std::to_string(triple.target_type) + ")";
}

RelationNeighborLists edgeless_relation_lists(std::size_t node_count, std::size_t relation_count) {
  return RelationNeighborLists{relation_count, empty_neighbor_lists(list_count(node_count, relation_count))};
}

HeteroGraph build_hetero_graph(std::uint64_t node_count, std::uint64_t relation_count,
                               std::vector<HeteroTypedEdge> edges) {
  if (node_count == 0) throw_invalid_argument("node_count must be positive for a heterogeneous graph");
  if (relation_count == 0) throw_invalid_argument("relation_count must be positive for a heterogeneous graph");
  check_typed_edges(edges, node_count, relation_count);
  HeteroGraph graph;
  graph.adjacency = relation_lists(edges, node_count, relation_count);
  graph.edges = std::move(edges);
  graph.node_count = node_count;
  graph.relation_count = relation_count;
  return graph;
}

HinSageGraph build_hinsage_graph(std::vector<std::uint64_t> node_types, std::uint64_t node_type_count,
                                 std::uint64_t relation_count, std::vector<RelationTypeTriple> edge_type_triples,
                                 std::vector<HeteroTypedEdge> edges) {
  if (node_types.empty()) throw_invalid_argument("node_types must be non-empty for a HinSAGE graph");
  if (node_type_count == 0) throw_invalid_argument("node_type_count must be positive for a HinSAGE graph");
  if (relation_count == 0) throw_invalid_argument("relation_count must be positive for a hetero model");
  if (edge_type_triples.size() != relation_count) {
    throw_invalid_argument("edge_type_triples length must match relation_count");
  }
  for (const std::uint64_t type : node_types) {
    if (type >= node_type_count) {
      throw_invalid_argument("node type id " + std::to_string(type) + " exceeds node_type_count " +
                             std::to_string(node_type_count));
    }
  }
  for (const RelationTypeTriple& triple : edge_type_triples) {
    if (triple.source_type >= node_type_count || triple.target_type >= node_type_count) {
      throw_invalid_argument("edge_type_triples contain out-of-range node type ids");
    }
    if (triple.relation >= relation_count) {
      throw_invalid_argument("relation id " + std::to_string(triple.relation) + " exceeds relation count " +
                             std::to_string(relation_count));
    }
  }
  const std::uint64_t node_count = node_types.size();
  for (const HeteroTypedEdge& edge : edges) {
    check_typed_edges(std::span<const HeteroTypedEdge>(&edge, 1), node_count, relation_count);
    const RelationTypeTriple& signature = edge_type_triples[edge.relation];
    if (signature.source_type != node_types[edge.source] || signature.relation != edge.relation ||
        signature.target_type != node_types[edge.target]) {
      throw_invalid_argument("edge " + diagnostic_text(edge) + " does not match relation type triple " +
                             diagnostic_text(signature));
    }
  }
  HinSageGraph graph;
  graph.node_types = std::move(node_types);
  graph.edge_type_triples = std::move(edge_type_triples);
  graph.edges = std::move(edges);
  graph.node_count = node_count;
  graph.node_type_count = node_type_count;
  graph.relation_count = relation_count;
  return graph;
}

HeteroGraph hinsage_to_hetero_graph(const HinSageGraph& graph, std::span<const std::uint64_t> neighbor_samples) {
  const std::uint64_t n = graph.node_count;
  const std::uint64_t relations = graph.relation_count;
  if (neighbor_samples.empty()) return build_hetero_graph(n, relations, graph.edges);
  if (neighbor_samples.size() != relations) {
    throw_invalid_argument("neighbor_samples must be empty or have one entry per relation");
  }
  check_typed_edges(graph.edges, n, relations);
  const RelationNeighborLists full = relation_lists(graph.edges, n, relations);
  // The k smallest distinct targets of every node and relation, as edges ordered by source,
  // relation, then target.
  std::vector<HeteroTypedEdge> kept;
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t r = 0; r < relations; ++r) {
      const auto targets = full.list(i, r);
      const std::uint64_t limit = neighbor_samples[r];
      const std::size_t count = limit == 0 || limit >= targets.size() ? targets.size() : limit;
      for (std::size_t t = 0; t < count; ++t) kept.push_back(HeteroTypedEdge{i, targets[t], r});
    }
  }
  return build_hetero_graph(n, relations, std::move(kept));
}

}  // namespace vantrel::neural
