#include "vantrel/neural/standalone/hinsage_regressor.hpp"

#include <utility>

#include "standalone/graph_regression.hpp"

namespace vantrel::neural {

StandaloneHinSageRegressor new_standalone_hinsage_regressor(HinSageConfig config, std::size_t input_dim,
                                                            std::uint64_t node_type_count,
                                                            std::vector<RelationTypeTriple> edge_type_triples,
                                                            StandaloneBoosterConfig booster_config) {
  validate_standalone_booster_config(booster_config);
  StandaloneHinSageRegressor regressor;
  regressor.encoder = new_hinsage_encoder(config, input_dim, node_type_count, edge_type_triples);
  regressor.encoder_config = std::move(config);
  regressor.input_dim = input_dim;
  regressor.node_type_count = node_type_count;
  regressor.edge_type_triples = std::move(edge_type_triples);
  regressor.booster_config = std::move(booster_config);
  return regressor;
}

void standalone_hinsage_regressor_fit(StandaloneHinSageRegressor& regressor, FloatMatrixView node_features,
                                      std::span<const std::uint64_t> node_types,
                                      std::span<const HeteroTypedEdge> edges, std::span<const std::uint64_t> row_nodes,
                                      std::span<const double> target,
                                      std::optional<std::span<const std::uint64_t>> row_targets,
                                      const std::optional<DenseRows>& dense) {
  detail::check_graph_fit_inputs(regressor.booster_config, target, row_nodes, row_targets);
  std::vector<std::uint64_t> kept_types(node_types.begin(), node_types.end());
  std::vector<HeteroTypedEdge> kept_edges(edges.begin(), edges.end());
  const HinSageGraph graph = build_hinsage_graph(kept_types, regressor.node_type_count,
                                                 regressor.edge_type_triples.size(), regressor.edge_type_triples,
                                                 kept_edges);
  HinSageEncoder encoder = new_hinsage_encoder(regressor.encoder_config, regressor.input_dim,
                                               regressor.node_type_count, regressor.edge_type_triples);
  const FloatMatrix embeddings = train_hinsage_encoder(encoder, graph, node_features);
  detail::GraphRegressionFit fit =
      detail::fit_on_embeddings(view_of(embeddings), row_nodes, target, row_targets, dense, regressor.booster_config);
  detail::commit_fit(regressor, std::move(encoder), std::move(fit));
  regressor.node_types = std::move(kept_types);
  regressor.edges = std::move(kept_edges);
}

std::vector<double> standalone_hinsage_regressor_predict(const StandaloneHinSageRegressor& regressor,
                                                         FloatMatrixView node_features,
                                                         std::span<const std::uint64_t> row_nodes,
                                                         std::optional<std::span<const std::uint64_t>> row_targets,
                                                         const std::optional<DenseRows>& dense) {
  const core::Model& model =
      detail::check_graph_predict_inputs(regressor.model, regressor.mode, regressor.dense_width, row_targets, dense);
  const HinSageGraph graph = build_hinsage_graph(regressor.node_types, regressor.node_type_count,
                                                 regressor.edge_type_triples.size(), regressor.edge_type_triples,
                                                 regressor.edges);
  const FloatMatrix embeddings = hinsage_encoder_encode_graph(regressor.encoder, graph, node_features);
  return detail::predict_on_embeddings(model, view_of(embeddings), row_nodes, row_targets, dense);
}

}  // namespace vantrel::neural
