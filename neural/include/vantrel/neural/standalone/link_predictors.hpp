#pragma once

// Link predictors: node pairs scored with the logistic sigmoid of the dot product of the two
// nodes' embeddings, from an encoder trained on the graph given to the fit. Each fit trains a
// fresh encoder aside and replaces encoder and training graph together only when training
// succeeded: a failed fit changes nothing. The GraphSAGE-family predictors re-encode the feature
// rows given to each scoring call over the stored edges (before any fit: the initial encoder
// over no edges; HinSAGE refuses, having no node types); the Node2Vec predictor scores the nodes
// of its fit and refuses before one ("Node2VecEncoder must be fitted before encode").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/neural/graphsage/encoder.hpp"
#include "vantrel/neural/graphsage/hetero_encoder.hpp"
#include "vantrel/neural/node2vec/encoder.hpp"

namespace vantrel::neural {

// "backend {} does not implement link-prediction pair scoring" unless the selected name is a
// concrete backend name (availability is not tested).
void check_link_prediction_backend(const accel::BackendSelection& selection);

// One score per pair, in pair order. Work below 16384 multiply-adds (pairs x embedding width) and
// every "cpu" selection run on the CPU kernel; larger work on the scoring selection. A pair
// naming a node without an embedding fails with "source or target node id exceeds node count";
// other failures carry the accelerator's message.
std::vector<double> score_link_pairs(FloatMatrixView embeddings, std::span<const NodeEdge> pairs,
                                     const accel::BackendSelection& scoring);

struct StandaloneNode2VecLinkPredictor {
  Node2VecEncoder encoder;
  accel::BackendSelection backend;  // serves pair scoring and scalar-graph training
  Node2VecConfig config;
};

// Resolves `backend` (absent: "auto") for pair scoring and scalar-graph training (the
// accelerator's message on failure), then builds the encoder on the selected backend.
StandaloneNode2VecLinkPredictor new_standalone_node2vec_link_predictor(Node2VecConfig config,
                                                                       std::optional<std::string_view> backend);
void standalone_node2vec_link_predictor_fit(StandaloneNode2VecLinkPredictor& predictor, std::uint64_t node_count,
                                            std::span<const NodeEdge> edges,
                                            std::optional<std::span<const float>> edge_weights);
std::vector<double> standalone_node2vec_link_predictor_predict_scores(const StandaloneNode2VecLinkPredictor& predictor,
                                                                      std::span<const NodeEdge> pairs);

struct StandaloneGraphSageLinkPredictor {
  GraphSageConfig config;  // its backend is the scoring selection
  GraphSageEncoder encoder;
  std::vector<NodeEdge> edges;  // of the last fit
  std::size_t input_dim = 0;
};

// The configuration's backend must be concrete; then the encoder's own checks.
StandaloneGraphSageLinkPredictor new_standalone_graphsage_link_predictor(GraphSageConfig config,
                                                                         std::size_t input_dim);
void standalone_graphsage_link_predictor_fit(StandaloneGraphSageLinkPredictor& predictor,
                                             FloatMatrixView node_features, std::span<const NodeEdge> edges);
std::vector<double> standalone_graphsage_link_predictor_predict_scores(
    const StandaloneGraphSageLinkPredictor& predictor, FloatMatrixView node_features, std::span<const NodeEdge> pairs);

struct StandaloneHeteroGraphSageLinkPredictor {
  HeteroGraphSageConfig config;
  HeteroGraphSageEncoder encoder;
  std::vector<HeteroTypedEdge> edges;
  std::size_t input_dim = 0;
  std::size_t relation_count = 0;
};

StandaloneHeteroGraphSageLinkPredictor new_standalone_hetero_graphsage_link_predictor(HeteroGraphSageConfig config,
                                                                                     std::size_t input_dim,
                                                                                     std::size_t relation_count);
void standalone_hetero_graphsage_link_predictor_fit(StandaloneHeteroGraphSageLinkPredictor& predictor,
                                                    FloatMatrixView node_features,
                                                    std::span<const HeteroTypedEdge> edges);
std::vector<double> standalone_hetero_graphsage_link_predictor_predict_scores(
    const StandaloneHeteroGraphSageLinkPredictor& predictor, FloatMatrixView node_features,
    std::span<const NodeEdge> pairs);

struct StandaloneHinSageLinkPredictor {
  HinSageConfig config;
  std::vector<RelationTypeTriple> edge_type_triples;
  std::vector<std::uint64_t> node_types;  // of the last fit
  HinSageEncoder encoder;
  std::vector<HeteroTypedEdge> edges;  // of the last fit
  std::size_t input_dim = 0;
  std::uint64_t node_type_count = 0;
};

StandaloneHinSageLinkPredictor new_standalone_hinsage_link_predictor(HinSageConfig config, std::size_t input_dim,
                                                                     std::uint64_t node_type_count,
                                                                     std::vector<RelationTypeTriple> edge_type_triples);
void standalone_hinsage_link_predictor_fit(StandaloneHinSageLinkPredictor& predictor, FloatMatrixView node_features,
                                           std::span<const std::uint64_t> node_types,
                                           std::span<const HeteroTypedEdge> edges);
std::vector<double> standalone_hinsage_link_predictor_predict_scores(const StandaloneHinSageLinkPredictor& predictor,
                                                                     FloatMatrixView node_features,
                                                                     std::span<const NodeEdge> pairs);

}  // namespace vantrel::neural
