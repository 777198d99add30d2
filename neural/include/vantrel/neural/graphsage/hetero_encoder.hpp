#pragma once

// The relation-typed GraphSAGE encoder and the HinSAGE encoder built around one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vantrel/neural/graphsage/hetero_graph.hpp"
#include "vantrel/neural/graphsage/hetero_layers.hpp"
#include "vantrel/neural/matrix.hpp"

namespace vantrel::neural {

struct GraphSageEncoderArtifact;

struct HeteroGraphSageEncoder {
  HeteroGraphSageConfig config;
  std::vector<HeteroGraphSageLayer> layers;
  std::vector<float> loss_curve;
  std::optional<RelationNeighborLists> training_adjacency;
  std::size_t input_dim = 0;
  std::size_t output_dim = 0;
  std::size_t relation_count = 0;
};

HeteroGraphSageEncoder new_hetero_graphsage_encoder(HeteroGraphSageConfig config, std::size_t input_dim,
                                                    std::size_t relation_count);
// Trains on the graph's edges (positive pairs, whatever their relation) with negative sampling.
// Failures after the input checks keep what the completed steps changed, except an interruption
// (accel::check_interrupt() at every epoch), which leaves the encoder as it was.
FloatMatrix train_hetero_graphsage_encoder(HeteroGraphSageEncoder& encoder, const HeteroGraph& graph,
                                           FloatMatrixView rows);
// Uses the training adjacency when it has exactly one node per row, else an edgeless table.
FloatMatrix hetero_graphsage_encoder_encode(const HeteroGraphSageEncoder& encoder, FloatMatrixView rows);
FloatMatrix hetero_graphsage_encoder_encode_graph(const HeteroGraphSageEncoder& encoder, const HeteroGraph& graph,
                                                  FloatMatrixView rows);
std::vector<float> hetero_graphsage_encoder_loss_curve(const HeteroGraphSageEncoder& encoder);
HeteroGraphSageConfig hetero_graphsage_encoder_config(const HeteroGraphSageEncoder& encoder);
GraphSageEncoderArtifact hetero_graphsage_encoder_to_artifact(const HeteroGraphSageEncoder& encoder);
std::string hetero_graphsage_encoder_to_artifact_json(const HeteroGraphSageEncoder& encoder);
// Refuses another type, version or kind, checks the stored shapes and resolves the backend again.
HeteroGraphSageEncoder hetero_graphsage_encoder_from_artifact(GraphSageEncoderArtifact artifact);

struct HinSageConfig {
  std::vector<std::size_t> hidden_dims{16};
  std::size_t epochs = 20;
  float learning_rate = 0.05f;
  std::size_t negative_samples = 4;
  std::uint64_t seed = 11609406442174222900ULL;
  float l2_regularization = 1e-5f;
  std::vector<std::uint64_t> neighbor_samples;  // empty, or one limit per relation (0 = none)
  accel::BackendSelection backend = accel::default_backend_selection();

  friend bool operator==(const HinSageConfig&, const HinSageConfig&) = default;
};

struct HinSageEncoder {
  HinSageConfig config;
  std::vector<RelationTypeTriple> edge_type_triples;  // position r is relation r
  HeteroGraphSageEncoder inner;
  std::uint64_t node_type_count = 0;
  std::uint64_t relation_count = 0;
};

HinSageEncoder new_hinsage_encoder(HinSageConfig config, std::size_t input_dim, std::uint64_t node_type_count,
                                   std::vector<RelationTypeTriple> edge_type_triples);
// The graph must carry the encoder's node type count, relation count and triples.
void check_hinsage_graph_compatibility(const HinSageEncoder& encoder, const HinSageGraph& graph);
FloatMatrix train_hinsage_encoder(HinSageEncoder& encoder, const HinSageGraph& graph, FloatMatrixView rows);
FloatMatrix hinsage_encoder_encode(const HinSageEncoder& encoder, FloatMatrixView rows);
FloatMatrix hinsage_encoder_encode_graph(const HinSageEncoder& encoder, const HinSageGraph& graph,
                                         FloatMatrixView rows);
std::vector<float> hinsage_encoder_loss_curve(const HinSageEncoder& encoder);
HinSageConfig hinsage_encoder_config(const HinSageEncoder& encoder);
GraphSageEncoderArtifact hinsage_encoder_to_artifact(const HinSageEncoder& encoder);
std::string hinsage_encoder_to_artifact_json(const HinSageEncoder& encoder);
HinSageEncoder hinsage_encoder_from_artifact(GraphSageEncoderArtifact artifact);

// Per pair (u, v): z_u, z_v, |z_u - z_v| and z_u * z_v element-wise (4 x width values).
// Fails with "embeddings must be non-empty with positive width" and, for the first bad pair,
// "node id {} exceeds graph size {}".
FloatMatrix hinsage_link_embeddings(FloatMatrixView embeddings, std::span<const NodeEdge> pairs);
// For embeddings given as separate rows: also "embedding rows must have consistent width".
FloatMatrix hinsage_link_embeddings(std::span<const std::vector<float>> embeddings, std::span<const NodeEdge> pairs);

}  // namespace vantrel::neural
