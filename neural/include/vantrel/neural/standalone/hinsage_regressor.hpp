#pragma once

// Node and pair regression on HinSAGE embeddings of a graph with typed nodes and edge-type
// triples. Fit, predict and their checks follow the GraphSAGE regressor (graphsage_regressor.hpp);
// the node types of the fit are kept beside the typed edges, and predict builds its graph from both.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/core/booster/model.hpp"
#include "vantrel/neural/graphsage/hetero_encoder.hpp"
#include "vantrel/neural/standalone/booster.hpp"

namespace vantrel::neural {

struct StandaloneHinSageRegressor {
  std::optional<core::Model> model;
  StandaloneBoosterConfig booster_config;
  HinSageEncoder encoder;
  HinSageConfig encoder_config;
  std::size_t input_dim = 0;
  std::uint64_t node_type_count = 0;
  std::vector<RelationTypeTriple> edge_type_triples;
  std::size_t dense_width = 0;
  StandaloneRegressionMode mode = StandaloneRegressionMode::NodeRegression;
  std::vector<std::uint64_t> node_types;  // of the last fit
  std::vector<HeteroTypedEdge> edges;     // of the last fit
};

StandaloneHinSageRegressor new_standalone_hinsage_regressor(HinSageConfig config, std::size_t input_dim,
                                                            std::uint64_t node_type_count,
                                                            std::vector<RelationTypeTriple> edge_type_triples,
                                                            StandaloneBoosterConfig booster_config);

void standalone_hinsage_regressor_fit(StandaloneHinSageRegressor& regressor, FloatMatrixView node_features,
                                      std::span<const std::uint64_t> node_types,
                                      std::span<const HeteroTypedEdge> edges, std::span<const std::uint64_t> row_nodes,
                                      std::span<const double> target,
                                      std::optional<std::span<const std::uint64_t>> row_targets,
                                      const std::optional<DenseRows>& dense);

std::vector<double> standalone_hinsage_regressor_predict(const StandaloneHinSageRegressor& regressor,
                                                         FloatMatrixView node_features,
                                                         std::span<const std::uint64_t> row_nodes,
                                                         std::optional<std::span<const std::uint64_t>> row_targets,
                                                         const std::optional<DenseRows>& dense);

}  // namespace vantrel::neural
