#pragma once

// Node and pair regression on relation-typed GraphSAGE embeddings. Fit, predict and their checks
// follow the GraphSAGE regressor (graphsage_regressor.hpp), with typed edges and the relation
// count in the graph.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/core/booster/model.hpp"
#include "vantrel/neural/graphsage/hetero_encoder.hpp"
#include "vantrel/neural/standalone/booster.hpp"

namespace vantrel::neural {

struct StandaloneHeteroGraphSageRegressor {
  std::optional<core::Model> model;
  StandaloneBoosterConfig booster_config;
  HeteroGraphSageEncoder encoder;
  HeteroGraphSageConfig encoder_config;
  std::size_t input_dim = 0;
  std::size_t relation_count = 0;
  std::size_t dense_width = 0;
  StandaloneRegressionMode mode = StandaloneRegressionMode::NodeRegression;
  std::vector<HeteroTypedEdge> edges;  // of the last fit
};

StandaloneHeteroGraphSageRegressor new_standalone_hetero_graphsage_regressor(HeteroGraphSageConfig config,
                                                                             std::size_t input_dim,
                                                                             std::size_t relation_count,
                                                                             StandaloneBoosterConfig booster_config);

void standalone_hetero_graphsage_regressor_fit(StandaloneHeteroGraphSageRegressor& regressor,
                                               FloatMatrixView node_features, std::span<const HeteroTypedEdge> edges,
                                               std::span<const std::uint64_t> row_nodes, std::span<const double> target,
                                               std::optional<std::span<const std::uint64_t>> row_targets,
                                               const std::optional<DenseRows>& dense);

std::vector<double> standalone_hetero_graphsage_regressor_predict(
    const StandaloneHeteroGraphSageRegressor& regressor, FloatMatrixView node_features,
    std::span<const std::uint64_t> row_nodes, std::optional<std::span<const std::uint64_t>> row_targets,
    const std::optional<DenseRows>& dense);

}  // namespace vantrel::neural
