#include "vantrel/neural/graph_features/metapath.hpp"

#include <set>
#include <unordered_map>
#include <utility>

#include "vantrel/accel/error.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {

// Texts quoted as in every other message of the system: double quotes, escapes for quotes,
// backslashes and control characters.
std::string quoted(std::string_view text) { return accel::quote_name(text); }

}  // namespace

void validate_directed_metapath(std::span<const std::string> steps, std::span<const TextTriple> edge_types) {
  if (steps.size() < 3) throw_invalid_argument("directed metapath must contain node, relation, node");
  if (steps.size() % 2 == 0) throw_invalid_argument("directed metapath must alternate node/relation/node");
  for (const std::string& step : steps) {
    if (step.empty()) throw_invalid_argument("directed metapath steps must be non-empty");
  }
  const std::set<TextTriple> schema(edge_types.begin(), edge_types.end());
  for (std::size_t k = 0; 2 * k + 2 < steps.size(); ++k) {
    const TextTriple hop{steps[2 * k], steps[2 * k + 1], steps[2 * k + 2]};
    if (!schema.contains(hop)) {
      throw_invalid_argument("metapath edge (" + quoted(hop[0]) + ", " + quoted(hop[1]) + ", " + quoted(hop[2]) +
                             ") is not in schema");
    }
  }
}

PairNodeGraph materialize_source_target_pair_nodes(std::span<const TextTriple> edges,
                                                   std::string_view source_to_pair_relation,
                                                   std::string_view pair_to_target_relation,
                                                   std::string_view pair_node_prefix, bool include_original_edges) {
  if (source_to_pair_relation.empty()) throw_invalid_argument("source_to_pair_relation must be non-empty");
  if (pair_to_target_relation.empty()) throw_invalid_argument("pair_to_target_relation must be non-empty");
  if (pair_node_prefix.empty()) throw_invalid_argument("pair_node_prefix must be non-empty");
  PairNodeGraph graph;
  if (include_original_edges) graph.edges.assign(edges.begin(), edges.end());
  graph.edges.reserve(graph.edges.size() + 2 * edges.size());
  // Each id with the (source, target) pair that made it first.
  std::unordered_map<std::string, std::pair<std::string_view, std::string_view>> owners;
  for (const TextTriple& edge : edges) {
    const std::string& source = edge[0];
    const std::string& target = edge[1];
    std::string id = std::string(pair_node_prefix) + ":" + source + ":" + target;
    const auto [slot, inserted] = owners.try_emplace(id, source, target);
    if (inserted) {
      graph.pair_nodes.push_back(id);
    } else if (slot->second.first != source || slot->second.second != target) {
      throw_invalid_argument("pair node id " + quoted(id) + " would join the distinct pairs (" +
                             quoted(slot->second.first) + ", " + quoted(slot->second.second) + ") and (" +
                             quoted(source) + ", " + quoted(target) + ")");
    }
    graph.edges.push_back(TextTriple{source, id, std::string(source_to_pair_relation)});
    graph.edges.push_back(TextTriple{std::move(id), target, std::string(pair_to_target_relation)});
  }
  return graph;
}

}  // namespace vantrel::neural
