#include "vantrel/neural/standalone/graphsage_regressor.hpp"

#include <utility>

#include "standalone/graph_regression.hpp"

namespace vantrel::neural {

StandaloneGraphSageRegressor new_standalone_graphsage_regressor(GraphSageConfig config, std::size_t input_dim,
                                                                StandaloneBoosterConfig booster_config) {
  validate_standalone_booster_config(booster_config);
  StandaloneGraphSageRegressor regressor;
  regressor.encoder = new_graphsage_encoder(config, input_dim);
  regressor.encoder_config = std::move(config);
  regressor.input_dim = input_dim;
  regressor.booster_config = std::move(booster_config);
  return regressor;
}

void standalone_graphsage_regressor_fit(StandaloneGraphSageRegressor& regressor, FloatMatrixView node_features,
                                        std::span<const NodeEdge> edges, std::span<const std::uint64_t> row_nodes,
                                        std::span<const double> target,
                                        std::optional<std::span<const std::uint64_t>> row_targets,
                                        const std::optional<DenseRows>& dense) {
  detail::check_graph_fit_inputs(regressor.booster_config, target, row_nodes, row_targets);
  const HomogeneousGraph graph = build_homogeneous_graph(node_features.rows, edges);
  GraphSageEncoder encoder = new_graphsage_encoder(regressor.encoder_config, regressor.input_dim);
  const FloatMatrix embeddings = train_graphsage_encoder(encoder, graph, node_features);
  detail::GraphRegressionFit fit =
      detail::fit_on_embeddings(view_of(embeddings), row_nodes, target, row_targets, dense, regressor.booster_config);
  std::vector<NodeEdge> kept(edges.begin(), edges.end());
  detail::commit_fit(regressor, std::move(encoder), std::move(fit));
  regressor.edges = std::move(kept);
}

std::vector<double> standalone_graphsage_regressor_predict(const StandaloneGraphSageRegressor& regressor,
                                                           FloatMatrixView node_features,
                                                           std::span<const std::uint64_t> row_nodes,
                                                           std::optional<std::span<const std::uint64_t>> row_targets,
                                                           const std::optional<DenseRows>& dense) {
  const core::Model& model =
      detail::check_graph_predict_inputs(regressor.model, regressor.mode, regressor.dense_width, row_targets, dense);
  const HomogeneousGraph graph = build_homogeneous_graph(node_features.rows, regressor.edges);
  const FloatMatrix embeddings = graphsage_encoder_encode_graph(regressor.encoder, graph, node_features);
  return detail::predict_on_embeddings(model, view_of(embeddings), row_nodes, row_targets, dense);
}

}  // namespace vantrel::neural
