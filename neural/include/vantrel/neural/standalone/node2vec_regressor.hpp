#pragma once

// Node and pair regression on Node2Vec embeddings of a weighted directed graph. The encoder keeps
// one embedding per node of the fit, so predict takes no graph and accepts no new nodes. Fit and
// predict follow the GraphSAGE regressor (graphsage_regressor.hpp); an encoder without
// embeddings refuses with "Node2VecEncoder must be fitted before encode".

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/core/booster/model.hpp"
#include "vantrel/neural/node2vec/encoder.hpp"
#include "vantrel/neural/standalone/booster.hpp"

namespace vantrel::neural {

struct StandaloneNode2VecRegressor {
  std::optional<core::Model> model;
  StandaloneBoosterConfig booster_config;  // its backend also serves the encoder
  Node2VecEncoder encoder;
  Node2VecConfig encoder_config;
  std::size_t dense_width = 0;
  StandaloneRegressionMode mode = StandaloneRegressionMode::NodeRegression;
};

StandaloneNode2VecRegressor new_standalone_node2vec_regressor(Node2VecConfig config,
                                                              StandaloneBoosterConfig booster_config);

void standalone_node2vec_regressor_fit(StandaloneNode2VecRegressor& regressor, std::uint64_t node_count,
                                       std::span<const NodeEdge> edges,
                                       std::optional<std::span<const float>> edge_weights,
                                       std::span<const std::uint64_t> row_nodes, std::span<const double> target,
                                       std::optional<std::span<const std::uint64_t>> row_targets,
                                       const std::optional<DenseRows>& dense);

std::vector<double> standalone_node2vec_regressor_predict(const StandaloneNode2VecRegressor& regressor,
                                                          std::span<const std::uint64_t> row_nodes,
                                                          std::optional<std::span<const std::uint64_t>> row_targets,
                                                          const std::optional<DenseRows>& dense);

}  // namespace vantrel::neural
