#include <string>
#include <utility>
#include <variant>

#include "graphsage/artifact_checks.hpp"
#include "graphsage/encoder_checks.hpp"
#include "size_checks.hpp"
#include "stored_backend.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/graphsage/artifact.hpp"
#include "vantrel/neural/graphsage/config.hpp"
#include "vantrel/neural/graphsage/hetero_encoder.hpp"

namespace vantrel::neural {

namespace {

void check_artifact_header(const GraphSageEncoderArtifact& artifact) {
  if (artifact.artifact_type != graphsage_encoder_artifact_type) {
    throw_invalid_argument("unsupported artifact type " + artifact.artifact_type);
  }
  if (artifact.artifact_version != neural_artifact_version) {
    throw_invalid_argument("unsupported artifact version " + std::to_string(artifact.artifact_version));
  }
}

}  // namespace

HeteroGraphSageEncoder new_hetero_graphsage_encoder(HeteroGraphSageConfig config, std::size_t input_dim,
                                                    std::size_t relation_count) {
  if (input_dim == 0) throw_invalid_argument("input feature dimension must be positive");
  if (relation_count == 0) throw_invalid_argument("relation_count must be positive for a hetero model");
  validate_hidden_dims(config.hidden_dims);
  validate_graphsage_backend(config.backend);
  detail::check_layer_sizes(input_dim, config.hidden_dims, relation_count, true);
  HeteroGraphSageEncoder encoder;
  encoder.layers = init_hetero_graphsage_layers(input_dim, relation_count, config.hidden_dims, config.seed);
  encoder.input_dim = input_dim;
  encoder.output_dim = config.hidden_dims.empty() ? input_dim : config.hidden_dims.back();
  encoder.relation_count = relation_count;
  encoder.config = std::move(config);
  return encoder;
}

FloatMatrix hetero_graphsage_encoder_encode(const HeteroGraphSageEncoder& encoder, FloatMatrixView rows) {
  detail::check_row_width(rows, encoder.input_dim);
  if (encoder.layers.empty() || rows.rows == 0) return detail::copy_of(rows);
  const bool stored = encoder.training_adjacency && encoder.training_adjacency->node_count() == rows.rows;
  const RelationNeighborLists isolated =
      stored ? RelationNeighborLists{} : edgeless_relation_lists(rows.rows, encoder.relation_count);
  auto cache = hetero_graphsage_forward(rows, encoder.layers, stored ? *encoder.training_adjacency : isolated,
                                        encoder.config.backend);
  return std::move(cache.activations.back());
}

FloatMatrix hetero_graphsage_encoder_encode_graph(const HeteroGraphSageEncoder& encoder, const HeteroGraph& graph,
                                                  FloatMatrixView rows) {
  detail::check_graph_rows(graph.node_count, rows);
  detail::check_row_width(rows, encoder.input_dim);
  if (encoder.layers.empty()) return detail::copy_of(rows);
  auto cache = hetero_graphsage_forward(rows, encoder.layers, graph.adjacency, encoder.config.backend);
  return std::move(cache.activations.back());
}

std::vector<float> hetero_graphsage_encoder_loss_curve(const HeteroGraphSageEncoder& encoder) {
  return encoder.loss_curve;
}

HeteroGraphSageConfig hetero_graphsage_encoder_config(const HeteroGraphSageEncoder& encoder) {
  return encoder.config;
}

namespace {

HeteroGraphSageEncoderArtifact hetero_payload(const HeteroGraphSageEncoder& encoder) {
  return HeteroGraphSageEncoderArtifact{encoder.input_dim, encoder.output_dim, encoder.relation_count,
                                        encoder.config,    encoder.layers,     encoder.loss_curve};
}

}  // namespace

GraphSageEncoderArtifact hetero_graphsage_encoder_to_artifact(const HeteroGraphSageEncoder& encoder) {
  return GraphSageEncoderArtifact{std::string(graphsage_encoder_artifact_type), neural_artifact_version,
                                  hetero_payload(encoder)};
}

std::string hetero_graphsage_encoder_to_artifact_json(const HeteroGraphSageEncoder& encoder) {
  return write_graphsage_encoder_artifact_json(hetero_graphsage_encoder_to_artifact(encoder));
}

HeteroGraphSageEncoder hetero_graphsage_encoder_from_artifact(GraphSageEncoderArtifact artifact) {
  check_artifact_header(artifact);
  auto* model = std::get_if<HeteroGraphSageEncoderArtifact>(&artifact.model);
  if (model == nullptr) throw_invalid_argument("artifact model kind is not heterogeneous");
  detail::check_artifact_layers(model->input_dim, model->output_dim, model->relation_count, model->config.hidden_dims,
                                model->layers);
  HeteroGraphSageEncoder encoder;
  encoder.config = std::move(model->config);
  encoder.config.backend = detail::resolve_stored_backend(encoder.config.backend, std::nullopt);
  encoder.layers = std::move(model->layers);
  encoder.loss_curve = std::move(model->loss_curve);
  encoder.input_dim = model->input_dim;
  encoder.output_dim = model->output_dim;
  encoder.relation_count = model->relation_count;
  return encoder;
}

// ---- HinSAGE ----

namespace {

void check_triples(std::uint64_t node_type_count, std::span<const RelationTypeTriple> triples) {
  for (std::size_t i = 0; i < triples.size(); ++i) {
    if (triples[i].relation != i) throw_invalid_argument("edge_type_triples relation ids must be zero-based and ordered");
    if (triples[i].source_type >= node_type_count || triples[i].target_type >= node_type_count) {
      throw_invalid_argument("edge_type_triples contain out-of-range node type ids");
    }
  }
}

void check_neighbor_samples(std::span<const std::uint64_t> neighbor_samples, std::size_t relation_count) {
  if (!neighbor_samples.empty() && neighbor_samples.size() != relation_count) {
    throw_invalid_argument("neighbor_samples must be empty or have one entry per relation");
  }
}

HeteroGraphSageConfig inner_config(const HinSageConfig& config) {
  return HeteroGraphSageConfig{config.hidden_dims,       config.epochs, config.learning_rate, config.negative_samples,
                               config.seed, config.l2_regularization, config.backend};
}

}  // namespace

HinSageEncoder new_hinsage_encoder(HinSageConfig config, std::size_t input_dim, std::uint64_t node_type_count,
                                   std::vector<RelationTypeTriple> edge_type_triples) {
  if (node_type_count == 0) throw_invalid_argument("node_type_count must be positive for a HinSAGE encoder");
  if (edge_type_triples.empty()) throw_invalid_argument("edge_type_triples must be non-empty for a HinSAGE encoder");
  check_triples(node_type_count, edge_type_triples);
  validate_hidden_dims(config.hidden_dims);
  check_neighbor_samples(config.neighbor_samples, edge_type_triples.size());
  HinSageEncoder encoder;
  encoder.inner = new_hetero_graphsage_encoder(inner_config(config), input_dim, edge_type_triples.size());
  encoder.relation_count = edge_type_triples.size();
  encoder.node_type_count = node_type_count;
  encoder.edge_type_triples = std::move(edge_type_triples);
  encoder.config = std::move(config);
  return encoder;
}

void check_hinsage_graph_compatibility(const HinSageEncoder& encoder, const HinSageGraph& graph) {
  if (graph.node_type_count != encoder.node_type_count) {
    throw_invalid_argument("HinSAGE graph node_type_count does not match encoder");
  }
  if (graph.relation_count != encoder.relation_count) {
    throw_invalid_argument("HinSAGE graph relation_count does not match encoder");
  }
  if (graph.edge_type_triples != encoder.edge_type_triples) {
    throw_invalid_argument("HinSAGE graph edge_type_triples do not match encoder");
  }
}

FloatMatrix train_hinsage_encoder(HinSageEncoder& encoder, const HinSageGraph& graph, FloatMatrixView rows) {
  check_hinsage_graph_compatibility(encoder, graph);
  const HeteroGraph cut = hinsage_to_hetero_graph(graph, encoder.config.neighbor_samples);
  return train_hetero_graphsage_encoder(encoder.inner, cut, rows);
}

FloatMatrix hinsage_encoder_encode(const HinSageEncoder& encoder, FloatMatrixView rows) {
  return hetero_graphsage_encoder_encode(encoder.inner, rows);
}

FloatMatrix hinsage_encoder_encode_graph(const HinSageEncoder& encoder, const HinSageGraph& graph,
                                         FloatMatrixView rows) {
  check_hinsage_graph_compatibility(encoder, graph);
  const HeteroGraph cut = hinsage_to_hetero_graph(graph, encoder.config.neighbor_samples);
  return hetero_graphsage_encoder_encode_graph(encoder.inner, cut, rows);
}

std::vector<float> hinsage_encoder_loss_curve(const HinSageEncoder& encoder) { return encoder.inner.loss_curve; }

HinSageConfig hinsage_encoder_config(const HinSageEncoder& encoder) { return encoder.config; }

GraphSageEncoderArtifact hinsage_encoder_to_artifact(const HinSageEncoder& encoder) {
  HinSageEncoderArtifact model{encoder.inner.input_dim,      encoder.inner.output_dim, encoder.node_type_count,
                               encoder.relation_count,       encoder.edge_type_triples,
                               encoder.config.neighbor_samples, encoder.config,        hetero_payload(encoder.inner)};
  return GraphSageEncoderArtifact{std::string(graphsage_encoder_artifact_type), neural_artifact_version,
                                  std::move(model)};
}

std::string hinsage_encoder_to_artifact_json(const HinSageEncoder& encoder) {
  return write_graphsage_encoder_artifact_json(hinsage_encoder_to_artifact(encoder));
}

HinSageEncoder hinsage_encoder_from_artifact(GraphSageEncoderArtifact artifact) {
  check_artifact_header(artifact);
  auto* model = std::get_if<HinSageEncoderArtifact>(&artifact.model);
  if (model == nullptr) throw_invalid_argument("artifact model kind is not hinsage");
  // The parts must describe one encoder: its relations, their signatures and the inner encoder's
  // relation matrices. The top-level widths and neighbour limits are copies that loading ignores.
  if (model->node_type_count == 0) throw_invalid_argument("artifact node_type_count must be positive");
  if (model->relation_count != model->edge_type_triples.size()) {
    throw_invalid_argument("artifact relation_count " + std::to_string(model->relation_count) +
                           " does not match the " + std::to_string(model->edge_type_triples.size()) +
                           " edge_type_triples");
  }
  check_triples(model->node_type_count, model->edge_type_triples);
  if (model->inner.relation_count != model->relation_count) {
    throw_invalid_argument("artifact inner relation_count " + std::to_string(model->inner.relation_count) +
                           " does not match relation_count " + std::to_string(model->relation_count));
  }
  check_neighbor_samples(model->config.neighbor_samples, model->relation_count);
  HinSageEncoder encoder;
  encoder.inner = hetero_graphsage_encoder_from_artifact(GraphSageEncoderArtifact{
      std::string(graphsage_encoder_artifact_type), neural_artifact_version, std::move(model->inner)});
  encoder.config = std::move(model->config);
  encoder.config.backend = detail::resolve_stored_backend(encoder.config.backend, std::nullopt);
  encoder.edge_type_triples = std::move(model->edge_type_triples);
  encoder.node_type_count = model->node_type_count;
  encoder.relation_count = model->relation_count;
  return encoder;
}

}  // namespace vantrel::neural
