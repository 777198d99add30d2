#pragma once

// Utilities for typed graphs named by text: metapath checks against a schema and pair nodes for
// origin-destination edges.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::neural {

// (source node type, relation, target node type) of a metapath hop or a schema edge type, or
// (source, target, relation) of a pair-node input edge.
using TextTriple = std::array<std::string, 3>;

// steps alternate node type and relation, start and end with a node type, and every hop must be
// one of the edge types.
void validate_directed_metapath(std::span<const std::string> steps, std::span<const TextTriple> edge_types);

struct PairNodeGraph {
  std::vector<TextTriple> edges;  // (source, target, relation)
  std::vector<std::string> pair_nodes;
};

// Every edge (s, t, r) becomes s -> prefix:s:t -> t through two new relations; the pair nodes are
// listed once, in order of first use. Distinct (source, target) pairs whose ids would coincide
// (such as ("a:b", "c") and ("a", "b:c")) are refused rather than merged.
PairNodeGraph materialize_source_target_pair_nodes(std::span<const TextTriple> edges,
                                                   std::string_view source_to_pair_relation,
                                                   std::string_view pair_to_target_relation,
                                                   std::string_view pair_node_prefix, bool include_original_edges);

}  // namespace vantrel::neural
