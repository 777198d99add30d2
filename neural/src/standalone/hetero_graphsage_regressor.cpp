#include "vantrel/neural/standalone/hetero_graphsage_regressor.hpp"

#include <utility>

#include "standalone/graph_regression.hpp"

namespace vantrel::neural {

StandaloneHeteroGraphSageRegressor new_standalone_hetero_graphsage_regressor(HeteroGraphSageConfig config,
                                                                             std::size_t input_dim,
                                                                             std::size_t relation_count,
                                                                             StandaloneBoosterConfig booster_config) {
  validate_standalone_booster_config(booster_config);
  StandaloneHeteroGraphSageRegressor regressor;
  regressor.encoder = new_hetero_graphsage_encoder(config, input_dim, relation_count);
  regressor.encoder_config = std::move(config);
  regressor.input_dim = input_dim;
  regressor.relation_count = relation_count;
  regressor.booster_config = std::move(booster_config);
  return regressor;
}

void standalone_hetero_graphsage_regressor_fit(StandaloneHeteroGraphSageRegressor& regressor,
                                               FloatMatrixView node_features, std::span<const HeteroTypedEdge> edges,
                                               std::span<const std::uint64_t> row_nodes, std::span<const double> target,
                                               std::optional<std::span<const std::uint64_t>> row_targets,
                                               const std::optional<DenseRows>& dense) {
  detail::check_graph_fit_inputs(regressor.booster_config, target, row_nodes, row_targets);
  std::vector<HeteroTypedEdge> kept(edges.begin(), edges.end());
  const HeteroGraph graph = build_hetero_graph(node_features.rows, regressor.relation_count, kept);
  HeteroGraphSageEncoder encoder =
      new_hetero_graphsage_encoder(regressor.encoder_config, regressor.input_dim, regressor.relation_count);
  const FloatMatrix embeddings = train_hetero_graphsage_encoder(encoder, graph, node_features);
  detail::GraphRegressionFit fit =
      detail::fit_on_embeddings(view_of(embeddings), row_nodes, target, row_targets, dense, regressor.booster_config);
  detail::commit_fit(regressor, std::move(encoder), std::move(fit));
  regressor.edges = std::move(kept);
}

std::vector<double> standalone_hetero_graphsage_regressor_predict(
    const StandaloneHeteroGraphSageRegressor& regressor, FloatMatrixView node_features,
    std::span<const std::uint64_t> row_nodes, std::optional<std::span<const std::uint64_t>> row_targets,
    const std::optional<DenseRows>& dense) {
  const core::Model& model =
      detail::check_graph_predict_inputs(regressor.model, regressor.mode, regressor.dense_width, row_targets, dense);
  const HeteroGraph graph = build_hetero_graph(node_features.rows, regressor.relation_count, regressor.edges);
  const FloatMatrix embeddings = hetero_graphsage_encoder_encode_graph(regressor.encoder, graph, node_features);
  return detail::predict_on_embeddings(model, view_of(embeddings), row_nodes, row_targets, dense);
}

}  // namespace vantrel::neural
