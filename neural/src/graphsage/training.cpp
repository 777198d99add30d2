// Unsupervised full-batch training of the homogeneous encoder: logistic loss on the dot products
// of edge ends (pulled together) and of drawn non-neighbours (pushed apart).

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graphsage/aggregation.hpp"
#include "graphsage/backward.hpp"
#include "graphsage/encoder_checks.hpp"
#include "graphsage/link_objective.hpp"
#include "numeric.hpp"
#include "size_checks.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/graphsage/encoder.hpp"
#include "vantrel/neural/splitmix.hpp"

namespace vantrel::neural {

namespace {

// The epochs on the encoder's training adjacency, then the final forward pass.
FloatMatrix run_training(GraphSageEncoder& encoder, const HomogeneousGraph& graph, FloatMatrixView rows) {
  const GraphSageConfig& config = encoder.config;
  const NeighborLists& adjacency = *encoder.training_adjacency;
  const std::uint64_t n = graph.node_count;
  const std::size_t edge_count = graph.edges.size();
  const std::size_t negatives = n < 2 ? 0 : config.negative_samples;
  const float scale = detail::link_gradient_scale(edge_count, negatives);
  // The targets of u's edges are exactly the graph's (self-loop free) adjacency list of u.
  const detail::KnownTargets known = detail::known_targets_of(graph.adjacency);
  detail::HomogeneousBackwardGraph backward_graph = detail::make_backward_graph(adjacency);
  SplitMix64 stream(config.seed);

  for (std::size_t epoch = 0; epoch < config.epochs; ++epoch) {
    accel::check_interrupt();
    GraphSageForwardCache cache = graphsage_forward(rows, encoder.layers, adjacency, config.backend);
    const FloatMatrixView z = view_of(cache.activations.back());
    FloatMatrix g = zero_matrix(z.rows, z.cols);
    float loss = 0.0f;
    if (edge_count > 0) {
      loss = detail::link_loss_and_gradient(
          edge_count, [&](std::size_t e) { return graph.edges[e]; }, known, n, negatives, scale, stream, z, g);
    }
    encoder.loss_curve.push_back(loss);
    if (edge_count == 0) continue;
    for (std::size_t l = encoder.layers.size(); l-- > 0;) {
      auto input_gradient = detail::graphsage_layer_backward(
          encoder.layers[l], cache.layer_caches[l], view_of(cache.activations[l]), view_of(g), backward_graph,
          config.backend, config.learning_rate, config.l2_regularization, l > 0);
      if (l > 0) g = std::move(*input_gradient);
    }
  }
  GraphSageForwardCache final_pass = graphsage_forward(rows, encoder.layers, adjacency, config.backend);
  return std::move(final_pass.activations.back());
}

}  // namespace

FloatMatrix train_graphsage_encoder(GraphSageEncoder& encoder, const HomogeneousGraph& graph, FloatMatrixView rows) {
  detail::check_graph_rows(graph.node_count, rows);
  detail::check_row_width(rows, encoder.input_dim);
  const GraphSageConfig& config = encoder.config;
  if (encoder.layers.empty()) {
    detail::check_loss_curve(config.epochs);
    encoder.loss_curve.assign(detail::allocatable<float>(config.epochs), 0.0f);
    return FloatMatrix{std::vector<float>(rows.values.begin(), rows.values.end()), rows.rows, rows.cols};
  }

  // What the run replaces is kept until it ends: an interruption puts it back, so that a stopped
  // training leaves the encoder as it was, while any other failure keeps what the completed steps
  // changed.
  NeighborLists adjacency = config.add_self_loop ? add_self_loops(graph.adjacency) : graph.adjacency;
  std::vector<GraphSageLayer> saved_layers = encoder.layers;
  std::optional<NeighborLists> saved_adjacency = std::exchange(encoder.training_adjacency, std::move(adjacency));
  std::vector<float> saved_curve = std::exchange(encoder.loss_curve, {});
  try {
    return run_training(encoder, graph, rows);
  } catch (const accel::Interrupted&) {
    encoder.layers = std::move(saved_layers);
    encoder.training_adjacency = std::move(saved_adjacency);
    encoder.loss_curve = std::move(saved_curve);
    throw;
  }
}

}  // namespace vantrel::neural
