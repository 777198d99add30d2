#include "vantrel/neural/graphsage/encoder.hpp"

#include <string>
#include <utility>
#include <variant>

#include "graphsage/artifact_checks.hpp"
#include "graphsage/encoder_checks.hpp"
#include "size_checks.hpp"
#include "stored_backend.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/graphsage/artifact.hpp"

namespace vantrel::neural {

GraphSageEncoder new_graphsage_encoder(GraphSageConfig config, std::size_t input_dim) {
  if (input_dim == 0) throw_invalid_argument("input feature dimension must be positive");
  validate_hidden_dims(config.hidden_dims);
  validate_graphsage_backend(config.backend);
  detail::check_layer_sizes(input_dim, config.hidden_dims, 1, false);
  GraphSageEncoder encoder;
  encoder.layers = init_graphsage_layers(input_dim, config.hidden_dims, config.seed);
  encoder.input_dim = input_dim;
  encoder.output_dim = config.hidden_dims.empty() ? input_dim : config.hidden_dims.back();
  encoder.config = std::move(config);
  return encoder;
}

FloatMatrix graphsage_encoder_encode(const GraphSageEncoder& encoder, FloatMatrixView rows) {
  detail::check_row_width(rows, encoder.input_dim);
  if (encoder.layers.empty() || rows.rows == 0) return detail::copy_of(rows);
  // Rows as many as the training graph's nodes are taken to be those nodes; any other rows are
  // encoded without neighbours.
  const bool stored = encoder.training_adjacency && encoder.training_adjacency->list_count() == rows.rows;
  const NeighborLists isolated = stored ? NeighborLists{} : empty_neighbor_lists(rows.rows);
  const NeighborLists& adjacency = stored ? *encoder.training_adjacency : isolated;
  auto cache = graphsage_forward(rows, encoder.layers, adjacency, encoder.config.backend);
  return std::move(cache.activations.back());
}

FloatMatrix graphsage_encoder_encode_graph(const GraphSageEncoder& encoder, const HomogeneousGraph& graph,
                                           FloatMatrixView rows) {
  detail::check_graph_rows(graph.node_count, rows);
  detail::check_row_width(rows, encoder.input_dim);
  if (encoder.layers.empty()) return detail::copy_of(rows);
  if (encoder.config.add_self_loop) {
    const NeighborLists adjacency = add_self_loops(graph.adjacency);
    auto cache = graphsage_forward(rows, encoder.layers, adjacency, encoder.config.backend);
    return std::move(cache.activations.back());
  }
  auto cache = graphsage_forward(rows, encoder.layers, graph.adjacency, encoder.config.backend);
  return std::move(cache.activations.back());
}

std::vector<float> graphsage_encoder_loss_curve(const GraphSageEncoder& encoder) { return encoder.loss_curve; }

GraphSageConfig graphsage_encoder_config(const GraphSageEncoder& encoder) { return encoder.config; }

GraphSageEncoderArtifact graphsage_encoder_to_artifact(const GraphSageEncoder& encoder) {
  return GraphSageEncoderArtifact{
      std::string(graphsage_encoder_artifact_type), neural_artifact_version,
      HomogeneousGraphSageEncoderArtifact{encoder.input_dim, encoder.output_dim, encoder.config, encoder.layers,
                                          encoder.loss_curve}};
}

GraphSageEncoder graphsage_encoder_from_artifact(GraphSageEncoderArtifact artifact) {
  if (artifact.artifact_type != graphsage_encoder_artifact_type) {
    throw_invalid_argument("unsupported artifact type " + artifact.artifact_type);
  }
  if (artifact.artifact_version != neural_artifact_version) {
    throw_invalid_argument("unsupported artifact version " + std::to_string(artifact.artifact_version));
  }
  auto* model = std::get_if<HomogeneousGraphSageEncoderArtifact>(&artifact.model);
  if (model == nullptr) throw_invalid_argument("artifact model kind is not homogeneous");
  detail::check_artifact_layers(model->input_dim, model->output_dim, model->config.hidden_dims, model->layers);
  GraphSageEncoder encoder;
  encoder.config = std::move(model->config);
  encoder.config.backend = detail::resolve_stored_backend(encoder.config.backend, std::nullopt);
  encoder.layers = std::move(model->layers);
  encoder.loss_curve = std::move(model->loss_curve);
  encoder.input_dim = model->input_dim;
  encoder.output_dim = model->output_dim;
  return encoder;
}

std::string graphsage_encoder_to_artifact_json(const GraphSageEncoder& encoder) {
  return write_graphsage_encoder_artifact_json(graphsage_encoder_to_artifact(encoder));
}

}  // namespace vantrel::neural
