#pragma once

// The persisted record of the three GraphSAGE-family encoders: one artifact type, the encoder
// family told apart by the "kind" member inside "model".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantrel/json/codec.hpp"
#include "vantrel/neural/graphsage/config.hpp"
#include "vantrel/neural/graphsage/hetero_encoder.hpp"
#include "vantrel/neural/graphsage/hetero_layers.hpp"
#include "vantrel/neural/graphsage/layers.hpp"

namespace vantrel::neural {

inline constexpr std::string_view graphsage_encoder_artifact_type = "vantrel.neural.graphsage_encoder";
inline constexpr std::uint32_t neural_artifact_version = 1;

struct HomogeneousGraphSageEncoderArtifact {
  std::size_t input_dim = 0;
  std::size_t output_dim = 0;
  GraphSageConfig config;
  std::vector<GraphSageLayer> layers;
  std::vector<float> loss_curve;

  friend bool operator==(const HomogeneousGraphSageEncoderArtifact&, const HomogeneousGraphSageEncoderArtifact&) = default;
};

struct HeteroGraphSageEncoderArtifact {
  std::size_t input_dim = 0;
  std::size_t output_dim = 0;
  std::size_t relation_count = 0;
  HeteroGraphSageConfig config;
  std::vector<HeteroGraphSageLayer> layers;
  std::vector<float> loss_curve;

  friend bool operator==(const HeteroGraphSageEncoderArtifact&, const HeteroGraphSageEncoderArtifact&) = default;
};

struct HinSageEncoderArtifact {
  std::size_t input_dim = 0;   // written from the inner encoder, not used when loading
  std::size_t output_dim = 0;  // likewise
  std::uint64_t node_type_count = 0;
  std::uint64_t relation_count = 0;
  std::vector<RelationTypeTriple> edge_type_triples;
  std::vector<std::uint64_t> neighbor_samples;  // a copy of config.neighbor_samples, not used when loading
  HinSageConfig config;
  HeteroGraphSageEncoderArtifact inner;

  friend bool operator==(const HinSageEncoderArtifact&, const HinSageEncoderArtifact&) = default;
};

// Kinds "homogeneous", "hetero" and "hin_sage", in that order.
using GraphSageModelArtifact =
    std::variant<HomogeneousGraphSageEncoderArtifact, HeteroGraphSageEncoderArtifact, HinSageEncoderArtifact>;

struct GraphSageEncoderArtifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  GraphSageModelArtifact model;

  friend bool operator==(const GraphSageEncoderArtifact&, const GraphSageEncoderArtifact&) = default;
};

// Refuses (NeuralError Json) a record holding a non-finite number, naming its field below `place`
// (the record's key in an enclosing document, empty at the top).
void check_graphsage_encoder_artifact_writable(const GraphSageEncoderArtifact& artifact, std::string_view place);

// Indented JSON (two spaces per level), keys in declaration order, "kind" first inside "model".
std::string write_graphsage_encoder_artifact_json(const GraphSageEncoderArtifact& artifact);
// Reads the record; JSON failures are NeuralError Json with the reader's message and position.
// Type, version and shapes are not tested here but when an encoder is rebuilt.
GraphSageEncoderArtifact read_graphsage_encoder_artifact_json(std::string_view text);

// The JSON codec, so that other records can embed the artifact whole.
struct GraphSageEncoderArtifactCodec {
  void read(json::Reader& r, GraphSageEncoderArtifact& out) const;
  void read_value(const json::Value& v, GraphSageEncoderArtifact& out) const;
  void write(json::Writer& w, const GraphSageEncoderArtifact& v) const;
};
const GraphSageEncoderArtifactCodec& json_description(json::type_tag<GraphSageEncoderArtifact>);

}  // namespace vantrel::neural
