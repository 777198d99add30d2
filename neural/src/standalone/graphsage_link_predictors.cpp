// The GraphSAGE-family link predictors: encoder over the stored training graph, then pair scores
// on the configuration's backend.

#include <utility>

#include "vantrel/neural/standalone/link_predictors.hpp"

namespace vantrel::neural {

StandaloneGraphSageLinkPredictor new_standalone_graphsage_link_predictor(GraphSageConfig config,
                                                                         std::size_t input_dim) {
  check_link_prediction_backend(config.backend);
  StandaloneGraphSageLinkPredictor predictor;
  predictor.encoder = new_graphsage_encoder(config, input_dim);
  predictor.config = std::move(config);
  predictor.input_dim = input_dim;
  return predictor;
}

void standalone_graphsage_link_predictor_fit(StandaloneGraphSageLinkPredictor& predictor,
                                             FloatMatrixView node_features, std::span<const NodeEdge> edges) {
  const HomogeneousGraph graph = build_homogeneous_graph(node_features.rows, edges);
  GraphSageEncoder encoder = new_graphsage_encoder(predictor.config, predictor.input_dim);
  train_graphsage_encoder(encoder, graph, node_features);
  std::vector<NodeEdge> kept(edges.begin(), edges.end());
  predictor.encoder = std::move(encoder);
  predictor.edges = std::move(kept);
}

std::vector<double> standalone_graphsage_link_predictor_predict_scores(
    const StandaloneGraphSageLinkPredictor& predictor, FloatMatrixView node_features, std::span<const NodeEdge> pairs) {
  const HomogeneousGraph graph = build_homogeneous_graph(node_features.rows, predictor.edges);
  const FloatMatrix embeddings = graphsage_encoder_encode_graph(predictor.encoder, graph, node_features);
  return score_link_pairs(view_of(embeddings), pairs, predictor.config.backend);
}

StandaloneHeteroGraphSageLinkPredictor new_standalone_hetero_graphsage_link_predictor(HeteroGraphSageConfig config,
                                                                                     std::size_t input_dim,
                                                                                     std::size_t relation_count) {
  check_link_prediction_backend(config.backend);
  StandaloneHeteroGraphSageLinkPredictor predictor;
  predictor.encoder = new_hetero_graphsage_encoder(config, input_dim, relation_count);
  predictor.config = std::move(config);
  predictor.input_dim = input_dim;
  predictor.relation_count = relation_count;
  return predictor;
}

void standalone_hetero_graphsage_link_predictor_fit(StandaloneHeteroGraphSageLinkPredictor& predictor,
                                                    FloatMatrixView node_features,
                                                    std::span<const HeteroTypedEdge> edges) {
  std::vector<HeteroTypedEdge> kept(edges.begin(), edges.end());
  const HeteroGraph graph = build_hetero_graph(node_features.rows, predictor.relation_count, kept);
  HeteroGraphSageEncoder encoder =
      new_hetero_graphsage_encoder(predictor.config, predictor.input_dim, predictor.relation_count);
  train_hetero_graphsage_encoder(encoder, graph, node_features);
  predictor.encoder = std::move(encoder);
  predictor.edges = std::move(kept);
}

std::vector<double> standalone_hetero_graphsage_link_predictor_predict_scores(
    const StandaloneHeteroGraphSageLinkPredictor& predictor, FloatMatrixView node_features,
    std::span<const NodeEdge> pairs) {
  const HeteroGraph graph = build_hetero_graph(node_features.rows, predictor.relation_count, predictor.edges);
  const FloatMatrix embeddings = hetero_graphsage_encoder_encode_graph(predictor.encoder, graph, node_features);
  return score_link_pairs(view_of(embeddings), pairs, predictor.config.backend);
}

StandaloneHinSageLinkPredictor new_standalone_hinsage_link_predictor(HinSageConfig config, std::size_t input_dim,
                                                                     std::uint64_t node_type_count,
                                                                     std::vector<RelationTypeTriple> edge_type_triples) {
  check_link_prediction_backend(config.backend);
  StandaloneHinSageLinkPredictor predictor;
  predictor.encoder = new_hinsage_encoder(config, input_dim, node_type_count, edge_type_triples);
  predictor.config = std::move(config);
  predictor.edge_type_triples = std::move(edge_type_triples);
  predictor.input_dim = input_dim;
  predictor.node_type_count = node_type_count;
  return predictor;
}

void standalone_hinsage_link_predictor_fit(StandaloneHinSageLinkPredictor& predictor, FloatMatrixView node_features,
                                           std::span<const std::uint64_t> node_types,
                                           std::span<const HeteroTypedEdge> edges) {
  std::vector<std::uint64_t> kept_types(node_types.begin(), node_types.end());
  std::vector<HeteroTypedEdge> kept_edges(edges.begin(), edges.end());
  const HinSageGraph graph = build_hinsage_graph(kept_types, predictor.node_type_count,
                                                 predictor.edge_type_triples.size(), predictor.edge_type_triples,
                                                 kept_edges);
  HinSageEncoder encoder = new_hinsage_encoder(predictor.config, predictor.input_dim, predictor.node_type_count,
                                               predictor.edge_type_triples);
  train_hinsage_encoder(encoder, graph, node_features);
  predictor.encoder = std::move(encoder);
  predictor.node_types = std::move(kept_types);
  predictor.edges = std::move(kept_edges);
}

std::vector<double> standalone_hinsage_link_predictor_predict_scores(const StandaloneHinSageLinkPredictor& predictor,
                                                                     FloatMatrixView node_features,
                                                                     std::span<const NodeEdge> pairs) {
  const HinSageGraph graph = build_hinsage_graph(predictor.node_types, predictor.node_type_count,
                                                 predictor.edge_type_triples.size(), predictor.edge_type_triples,
                                                 predictor.edges);
  const FloatMatrix embeddings = hinsage_encoder_encode_graph(predictor.encoder, graph, node_features);
  return score_link_pairs(view_of(embeddings), pairs, predictor.config.backend);
}

}  // namespace vantrel::neural
