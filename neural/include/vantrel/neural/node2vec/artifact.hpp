#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/json/codec.hpp"
#include "vantrel/neural/node2vec/config.hpp"

namespace vantrel::neural {

inline constexpr std::string_view node2vec_encoder_artifact_type = "vantrel.neural.node2vec_encoder";

struct Node2VecEncoderArtifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  std::uint64_t node_count = 0;
  std::uint64_t output_dim = 0;
  Node2VecConfig config;
  std::vector<std::vector<float>> embeddings;
  std::vector<float> loss_curve;
  std::optional<accel::BackendSelection> backend;  // left out of the JSON when absent

  friend bool operator==(const Node2VecEncoderArtifact&, const Node2VecEncoderArtifact&) = default;
};

// Refuses (NeuralError Json) a record holding a non-finite number, naming its field below `place`
// (the record's key in an enclosing document, empty at the top).
void check_node2vec_encoder_artifact_writable(const Node2VecEncoderArtifact& artifact, std::string_view place);

// Indented JSON, keys in declaration order.
std::string write_node2vec_encoder_artifact_json(const Node2VecEncoderArtifact& artifact);
// JSON failures are NeuralError Json with the reader's message and position.
Node2VecEncoderArtifact read_node2vec_encoder_artifact_json(std::string_view text);

// The configuration object of 13 keys, written into an enclosing record.
void write_node2vec_config_json(json::Writer& w, const Node2VecConfig& config);

struct Node2VecConfigCodec {
  void read(json::Reader& r, Node2VecConfig& out) const;
  void read_value(const json::Value& v, Node2VecConfig& out) const;
  void write(json::Writer& w, const Node2VecConfig& v) const;
};
const Node2VecConfigCodec& json_description(json::type_tag<Node2VecConfig>);

struct Node2VecEncoderArtifactCodec {
  void read(json::Reader& r, Node2VecEncoderArtifact& out) const;
  void read_value(const json::Value& v, Node2VecEncoderArtifact& out) const;
  void write(json::Writer& w, const Node2VecEncoderArtifact& v) const;
};
const Node2VecEncoderArtifactCodec& json_description(json::type_tag<Node2VecEncoderArtifact>);

}  // namespace vantrel::neural
