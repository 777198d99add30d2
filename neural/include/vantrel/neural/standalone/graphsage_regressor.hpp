#pragma once

// Node and pair regression on GraphSAGE embeddings of a homogeneous graph with node feature rows.
//
// Fit: the settings, the targets and "{} length {} does not match {} length {}" for `row_nodes`
// and `row_targets` against "target"; the graph of the feature rows and `edges`; a fresh encoder
// from the stored configuration trained aside; the booster on the embeddings' rows (pair rows
// with `row_targets`). Only when every step succeeded are encoder, model, mode, dense width and
// edges replaced together: a failed fit changes nothing.
// Predict: "model is not fitted", the mode ("model was fitted for pair regression but row_targets
// were not provided" / "... node regression but pair targets were provided"), the dense width;
// then the graph of the predict-time feature rows and the stored edges, encoded by the stored
// encoder, and the booster.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/core/booster/model.hpp"
#include "vantrel/neural/graphsage/encoder.hpp"
#include "vantrel/neural/standalone/booster.hpp"

namespace vantrel::neural {

struct StandaloneGraphSageRegressor {
  std::optional<core::Model> model;
  StandaloneBoosterConfig booster_config;
  GraphSageEncoder encoder;
  GraphSageConfig encoder_config;  // every fit builds a fresh encoder from it
  std::size_t input_dim = 0;
  std::size_t dense_width = 0;
  StandaloneRegressionMode mode = StandaloneRegressionMode::NodeRegression;
  std::vector<NodeEdge> edges;  // of the last fit
};

StandaloneGraphSageRegressor new_standalone_graphsage_regressor(GraphSageConfig config, std::size_t input_dim,
                                                                StandaloneBoosterConfig booster_config);

void standalone_graphsage_regressor_fit(StandaloneGraphSageRegressor& regressor, FloatMatrixView node_features,
                                        std::span<const NodeEdge> edges, std::span<const std::uint64_t> row_nodes,
                                        std::span<const double> target,
                                        std::optional<std::span<const std::uint64_t>> row_targets,
                                        const std::optional<DenseRows>& dense);

std::vector<double> standalone_graphsage_regressor_predict(const StandaloneGraphSageRegressor& regressor,
                                                           FloatMatrixView node_features,
                                                           std::span<const std::uint64_t> row_nodes,
                                                           std::optional<std::span<const std::uint64_t>> row_targets,
                                                           const std::optional<DenseRows>& dense);

}  // namespace vantrel::neural
