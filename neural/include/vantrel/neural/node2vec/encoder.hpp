#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/neural/graphsage/graph.hpp"
#include "vantrel/neural/matrix.hpp"
#include "vantrel/neural/node2vec/config.hpp"

namespace vantrel::neural {

struct Node2VecEncoderArtifact;

struct Node2VecEncoder {
  Node2VecConfig config;
  accel::BackendSelection backend;  // resolved for scalar-graph training
  FloatMatrix embeddings;           // node_count x dim after training; no rows before
  FloatMatrix context_embeddings;   // skip-gram context vectors of the last training
  std::vector<float> loss_curve;    // one value per epoch of the last training
};

// Validates the configuration, then resolves `backend` (absent: "auto") for scalar-graph
// training, an accelerator refusal becoming InvalidArgument.
Node2VecEncoder new_node2vec_encoder(Node2VecConfig config, std::optional<std::string_view> backend);

// Walks, pairs and skip-gram training with negative sampling: stochastic gradient descent on the
// calling thread, or for large workloads on a backend other than "cpu", batches of 128 examples
// trained by the accelerator's scalar-graph training. Replaces the vectors and the loss curve
// (every call starts from fresh vectors drawn from the seed) and returns the input vectors. A
// failure, an interruption at an epoch boundary (accel::check_interrupt()) included, leaves the
// encoder unchanged.
FloatMatrix train_node2vec_encoder(Node2VecEncoder& encoder, std::uint64_t node_count,
                                   std::span<const NodeEdge> edges,
                                   std::optional<std::span<const float>> edge_weights);

// "Node2VecEncoder must be fitted before encode" until trained.
FloatMatrix node2vec_encoder_encode(const Node2VecEncoder& encoder);
std::vector<float> node2vec_encoder_loss_curve(const Node2VecEncoder& encoder);

Node2VecEncoderArtifact node2vec_encoder_to_artifact(const Node2VecEncoder& encoder);
// Refuses another type or version, an invalid configuration and inconsistent shapes; resolves the
// stored backend again on this machine ("cpu" when the artifact holds none).
Node2VecEncoder node2vec_encoder_from_artifact(Node2VecEncoderArtifact artifact);
std::string node2vec_encoder_to_artifact_json(const Node2VecEncoder& encoder);

}  // namespace vantrel::neural
