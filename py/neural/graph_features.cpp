// The directional graph functions: directional features from node embeddings, the directed
// metapath check and the pair-node rewriting of directed edges. Plain values in and out; the
// engine runs with the interpreter lock released.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <vantrel/neural/graph_features/directional.hpp>
#include <vantrel/neural/graph_features/metapath.hpp>

#include "neural/conversions.h"
#include "neural/neural.h"

namespace vantrel::py::neural {
namespace {

template <class T>
std::optional<std::span<const T>> span_of(const std::optional<std::vector<T>>& values) {
  return values ? std::optional<std::span<const T>>(*values) : std::nullopt;
}

std::tuple<engine::FloatMatrix, std::vector<std::string>> directional_features(
    std::size_t node_count, std::vector<engine::NodeEdge> edges, Rows<float> embeddings,
    std::optional<std::vector<float>> edge_weights, std::optional<std::vector<float>> edge_timestamps,
    std::string feature_prefix, std::optional<std::vector<std::string>> requested_features,
    std::optional<std::string> backend) {
  const std::vector<std::string> requested = requested_features.value_or(std::vector<std::string>{});
  engine::DirectionalFeatureRequest request;
  request.node_count = node_count;
  request.edges = edges;
  request.edge_weights = span_of(edge_weights);
  request.edge_timestamps = span_of(edge_timestamps);
  request.prefix = feature_prefix;
  request.requested_features = requested;
  if (backend) request.backend = *backend;
  engine::DirectionalFeatureTable table = without_gil([&] {
    if (embeddings.rectangular()) {
      request.embeddings = engine::FloatMatrixView{embeddings.values, embeddings.count, embeddings.width};
      return engine::compute_directional_features(request);
    }
    // Rows of unequal width are refused by the engine, after the checks that come before theirs.
    const std::vector<std::vector<float>> rows = separate_rows(embeddings);
    return engine::compute_directional_features(request, rows);
  });
  return {std::move(table.rows), std::move(table.feature_names)};
}

void validate_metapath(std::vector<std::string> steps, std::vector<engine::TextTriple> edge_types) {
  without_gil([&] { engine::validate_directed_metapath(steps, edge_types); });
}

std::tuple<std::vector<engine::TextTriple>, std::vector<std::string>> pair_nodes(
    std::vector<engine::TextTriple> edges, std::string source_to_pair_relation, std::string pair_to_target_relation,
    std::string pair_node_prefix, Flag include_original_edges) {
  engine::PairNodeGraph graph = without_gil([&] {
    return engine::materialize_source_target_pair_nodes(edges, source_to_pair_relation, pair_to_target_relation,
                                                        pair_node_prefix, include_original_edges.value);
  });
  return {std::move(graph.edges), std::move(graph.pair_nodes)};
}

const Function<&directional_features> directional_function(
    "graph_compute_directional_features",
    {arg("node_count"), arg("edges"), arg("embeddings"), arg("edge_weights") = none, arg("edge_timestamps") = none,
     arg("feature_prefix") = "graph", arg("requested_features") = none, arg("backend") = none});
const Function<&validate_metapath> metapath_function("graph_validate_directed_metapath",
                                                     {arg("steps"), arg("edge_types")});
const Function<&pair_nodes> pair_nodes_function(
    "graph_materialize_source_target_pair_nodes",
    {arg("edges"), arg("source_to_pair_relation") = "source_to_pair", arg("pair_to_target_relation") = "pair_to_target",
     arg("pair_node_prefix") = "od_pair", arg("include_original_edges") = Flag{true}});

}  // namespace

const FunctionDef& graph_compute_directional_features = directional_function;
const FunctionDef& graph_validate_directed_metapath = metapath_function;
const FunctionDef& graph_materialize_source_target_pair_nodes = pair_nodes_function;

}  // namespace vantrel::py::neural
