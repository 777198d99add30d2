#pragma once

// Per-node directional features of a directed graph: weighted in- and out-strength, their
// balance, a weighted time drift and the cosine of each node's embedding with the mean
// embedding of its out-neighbours and of its in-neighbours.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/neural/graphsage/graph.hpp"
#include "vantrel/neural/matrix.hpp"

namespace vantrel::neural {

struct DirectionalFeatureTable {
  std::vector<std::string> feature_names;
  FloatMatrix rows;  // node_count x feature_names.size()
};

// The 23 base names in their fixed order (a column is named prefix + "_" + base name).
std::span<const std::string_view> directional_feature_base_names();

struct DirectionalFeatureRequest {
  std::uint64_t node_count = 0;
  std::span<const NodeEdge> edges;
  FloatMatrixView embeddings;                          // one row per node
  std::optional<std::span<const float>> edge_weights;  // absent: 1 per edge; must be finite
  std::optional<std::span<const float>> edge_timestamps;  // absent: 0 per edge
  std::string_view prefix = "graph";
  std::span<const std::string> requested_features;     // full names; empty: all 23
  std::optional<std::string_view> backend;             // for the CSR diffusion; absent: "auto"
};

// Fails with NeuralError InvalidArgument, except a wrong number of embedding rows, which is
// InvalidRowCount (expected node_count).
DirectionalFeatureTable compute_directional_features(const DirectionalFeatureRequest& request);

// For embeddings given as separate rows: rows of unequal width fail like non-finite values,
// "embedding rows must be finite with a consistent positive width" (after the prefix and row
// count checks).
DirectionalFeatureTable compute_directional_features(DirectionalFeatureRequest request,
                                                     std::span<const std::vector<float>> embedding_rows);

}  // namespace vantrel::neural
