#include "vantrel/neural/standalone/node2vec_regressor.hpp"

#include <utility>

#include "standalone/graph_regression.hpp"

namespace vantrel::neural {

StandaloneNode2VecRegressor new_standalone_node2vec_regressor(Node2VecConfig config,
                                                              StandaloneBoosterConfig booster_config) {
  validate_standalone_booster_config(booster_config);
  StandaloneNode2VecRegressor regressor;
  regressor.encoder = new_node2vec_encoder(config, booster_config.backend);
  regressor.encoder_config = std::move(config);
  regressor.booster_config = std::move(booster_config);
  return regressor;
}

void standalone_node2vec_regressor_fit(StandaloneNode2VecRegressor& regressor, std::uint64_t node_count,
                                       std::span<const NodeEdge> edges,
                                       std::optional<std::span<const float>> edge_weights,
                                       std::span<const std::uint64_t> row_nodes, std::span<const double> target,
                                       std::optional<std::span<const std::uint64_t>> row_targets,
                                       const std::optional<DenseRows>& dense) {
  detail::check_graph_fit_inputs(regressor.booster_config, target, row_nodes, row_targets);
  Node2VecEncoder encoder = new_node2vec_encoder(regressor.encoder_config, regressor.booster_config.backend);
  train_node2vec_encoder(encoder, node_count, edges, edge_weights);
  const FloatMatrix embeddings = node2vec_encoder_encode(encoder);
  detail::GraphRegressionFit fit =
      detail::fit_on_embeddings(view_of(embeddings), row_nodes, target, row_targets, dense, regressor.booster_config);
  detail::commit_fit(regressor, std::move(encoder), std::move(fit));
}

std::vector<double> standalone_node2vec_regressor_predict(const StandaloneNode2VecRegressor& regressor,
                                                          std::span<const std::uint64_t> row_nodes,
                                                          std::optional<std::span<const std::uint64_t>> row_targets,
                                                          const std::optional<DenseRows>& dense) {
  const core::Model& model =
      detail::check_graph_predict_inputs(regressor.model, regressor.mode, regressor.dense_width, row_targets, dense);
  const FloatMatrix embeddings = node2vec_encoder_encode(regressor.encoder);
  return detail::predict_on_embeddings(model, view_of(embeddings), row_nodes, row_targets, dense);
}

}  // namespace vantrel::neural
