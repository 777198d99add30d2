#pragma once

// The homogeneous GraphSAGE encoder: construction, unsupervised training, encoding and its
// artifact record.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/neural/graphsage/config.hpp"
#include "vantrel/neural/graphsage/graph.hpp"
#include "vantrel/neural/graphsage/layers.hpp"
#include "vantrel/neural/matrix.hpp"

namespace vantrel::neural {

struct GraphSageEncoderArtifact;

struct GraphSageEncoder {
  GraphSageConfig config;
  std::vector<GraphSageLayer> layers;
  std::vector<float> loss_curve;  // one value per epoch of the last training; empty until trained
  // The adjacency of the last training (self loops included when configured); absent until
  // trained and after loading.
  std::optional<NeighborLists> training_adjacency;
  std::size_t input_dim = 0;
  std::size_t output_dim = 0;
};

// Checks "input feature dimension must be positive", the hidden widths and the backend, then
// initialises the layers from the seed.
GraphSageEncoder new_graphsage_encoder(GraphSageConfig config, std::size_t input_dim);

// Embeds rows. When the encoder holds a training adjacency with exactly one list per row, the
// rows are taken to be the training graph's nodes and aggregate over it; otherwise every row is
// treated as isolated (zero neighbour mean).
FloatMatrix graphsage_encoder_encode(const GraphSageEncoder& encoder, FloatMatrixView rows);

// Embeds the nodes of `graph` (one row per node, self loops added when configured); the encoder's
// own training adjacency is neither used nor changed.
FloatMatrix graphsage_encoder_encode_graph(const GraphSageEncoder& encoder, const HomogeneousGraph& graph,
                                           FloatMatrixView rows);

// Full-batch training on the graph's edges with negative sampling; continues from the current
// weights and restarts the random stream at the seed. Returns the trained embeddings of the
// graph. Input failures leave the encoder unchanged; an accelerator failure during the epochs
// keeps what the completed steps changed. Every epoch starts with accel::check_interrupt(): an
// interruption (accel::Interrupted) leaves the encoder as it was before the call.
FloatMatrix train_graphsage_encoder(GraphSageEncoder& encoder, const HomogeneousGraph& graph, FloatMatrixView rows);

std::vector<float> graphsage_encoder_loss_curve(const GraphSageEncoder& encoder);
GraphSageConfig graphsage_encoder_config(const GraphSageEncoder& encoder);

GraphSageEncoderArtifact graphsage_encoder_to_artifact(const GraphSageEncoder& encoder);
// Refuses another type, version or kind, then checks the stored shapes (layer widths chaining
// from input_dim to output_dim, weight and bias lengths) and resolves the stored backend again on
// this machine.
GraphSageEncoder graphsage_encoder_from_artifact(GraphSageEncoderArtifact artifact);
// The artifact as indented JSON text.
std::string graphsage_encoder_to_artifact_json(const GraphSageEncoder& encoder);

}  // namespace vantrel::neural
