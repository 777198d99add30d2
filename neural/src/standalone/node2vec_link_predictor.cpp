#include <array>
#include <utility>

#include "vantrel/accel/error.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/standalone/link_predictors.hpp"

namespace vantrel::neural {

StandaloneNode2VecLinkPredictor new_standalone_node2vec_link_predictor(Node2VecConfig config,
                                                                       std::optional<std::string_view> backend) {
  constexpr std::array operations{accel::AcceleratorOperation::PairScoring,
                                  accel::AcceleratorOperation::ScalarGraphTraining};
  StandaloneNode2VecLinkPredictor predictor;
  try {
    predictor.backend = accel::select_backend_for_operations(backend, operations);
  } catch (const accel::AcceleratorError& error) {
    throw NeuralError::invalid_argument(error.message());
  }
  predictor.encoder = new_node2vec_encoder(config, predictor.backend.selected);
  predictor.config = std::move(config);
  return predictor;
}

void standalone_node2vec_link_predictor_fit(StandaloneNode2VecLinkPredictor& predictor, std::uint64_t node_count,
                                            std::span<const NodeEdge> edges,
                                            std::optional<std::span<const float>> edge_weights) {
  Node2VecEncoder encoder = new_node2vec_encoder(predictor.config, predictor.backend.selected);
  train_node2vec_encoder(encoder, node_count, edges, edge_weights);
  predictor.encoder = std::move(encoder);
}

std::vector<double> standalone_node2vec_link_predictor_predict_scores(const StandaloneNode2VecLinkPredictor& predictor,
                                                                      std::span<const NodeEdge> pairs) {
  const FloatMatrix embeddings = node2vec_encoder_encode(predictor.encoder);
  return score_link_pairs(view_of(embeddings), pairs, predictor.backend);
}

}  // namespace vantrel::neural
