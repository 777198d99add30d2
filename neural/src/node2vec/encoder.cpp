#include "vantrel/neural/node2vec/encoder.hpp"

#include <string>
#include <utility>

#include "accel_bridge.hpp"
#include "stored_backend.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/node2vec/artifact.hpp"

namespace vantrel::neural {

Node2VecEncoder new_node2vec_encoder(Node2VecConfig config, std::optional<std::string_view> backend) {
  validate_node2vec_config(config);
  Node2VecEncoder encoder;
  encoder.backend = detail::select_backend(backend, accel::AcceleratorOperation::ScalarGraphTraining);
  encoder.config = std::move(config);
  encoder.embeddings.cols = encoder.config.dim;
  encoder.context_embeddings.cols = encoder.config.dim;
  return encoder;
}

FloatMatrix node2vec_encoder_encode(const Node2VecEncoder& encoder) {
  if (encoder.embeddings.rows == 0) throw_invalid_argument("Node2VecEncoder must be fitted before encode");
  return encoder.embeddings;
}

std::vector<float> node2vec_encoder_loss_curve(const Node2VecEncoder& encoder) { return encoder.loss_curve; }

Node2VecEncoderArtifact node2vec_encoder_to_artifact(const Node2VecEncoder& encoder) {
  Node2VecEncoderArtifact artifact;
  artifact.artifact_type = std::string(node2vec_encoder_artifact_type);
  artifact.artifact_version = 1;
  artifact.node_count = encoder.embeddings.rows;
  artifact.output_dim = encoder.config.dim;
  artifact.config = encoder.config;
  artifact.embeddings = rows_of(view_of(encoder.embeddings));
  artifact.loss_curve = encoder.loss_curve;
  artifact.backend = encoder.backend;
  return artifact;
}

Node2VecEncoder node2vec_encoder_from_artifact(Node2VecEncoderArtifact artifact) {
  if (artifact.artifact_type != node2vec_encoder_artifact_type) {
    throw_invalid_argument("unexpected node2vec artifact type: " + artifact.artifact_type);
  }
  if (artifact.artifact_version != 1) {
    throw_invalid_argument("unsupported node2vec artifact version: " + std::to_string(artifact.artifact_version));
  }
  validate_node2vec_config(artifact.config);
  if (artifact.output_dim != artifact.config.dim) {
    throw_invalid_argument("node2vec artifact output_dim must match config.dim");
  }
  if (artifact.node_count != artifact.embeddings.size()) {
    throw_invalid_argument("node2vec artifact node_count must match embeddings length");
  }
  for (const auto& row : artifact.embeddings) {
    if (row.size() != artifact.output_dim) throw_invalid_argument("node2vec artifact embedding row width mismatch");
  }
  Node2VecEncoder encoder;
  encoder.backend = artifact.backend
                        ? detail::resolve_stored_backend(*artifact.backend,
                                                         accel::AcceleratorOperation::ScalarGraphTraining)
                        : detail::select_backend("cpu", accel::AcceleratorOperation::ScalarGraphTraining);
  encoder.embeddings = matrix_from_rows(artifact.embeddings, artifact.config.dim);
  encoder.context_embeddings.cols = artifact.config.dim;
  encoder.loss_curve = std::move(artifact.loss_curve);
  encoder.config = artifact.config;
  return encoder;
}

std::string node2vec_encoder_to_artifact_json(const Node2VecEncoder& encoder) {
  return write_node2vec_encoder_artifact_json(node2vec_encoder_to_artifact(encoder));
}

}  // namespace vantrel::neural
