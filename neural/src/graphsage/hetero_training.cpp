// Unsupervised full-batch training of the relation-typed encoder. The relation of an edge decides
// which neighbour lists the layers average over; the loss treats every edge alike.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graphsage/aggregation.hpp"
#include "graphsage/backward.hpp"
#include "graphsage/encoder_checks.hpp"
#include "graphsage/hetero_aggregation.hpp"
#include "graphsage/link_objective.hpp"
#include "graphsage/list_building.hpp"
#include "numeric.hpp"
#include "parallel.hpp"
#include "size_checks.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/graphsage/hetero_encoder.hpp"
#include "vantrel/neural/splitmix.hpp"

namespace vantrel::neural {

namespace {

// The adjacency seen from the other side: for node t, every (node i, relation r) whose list holds
// t, as the id i * R + r, ascending (so ordered by node, then relation).
struct HeteroBackwardGraph {
  const RelationNeighborLists* adjacency = nullptr;
  NeighborLists reverse;
  std::vector<float> inverse_degree;  // per list i * R + r
  std::vector<std::vector<char>> non_empty;  // per relation, per node
  std::optional<detail::DiffusionCsr> csr;
  bool csr_tried = false;
};

HeteroBackwardGraph make_hetero_backward_graph(const RelationNeighborLists& adjacency) {
  HeteroBackwardGraph graph;
  graph.adjacency = &adjacency;
  const std::size_t n = adjacency.node_count();
  const std::size_t relations = adjacency.relation_count;
  graph.reverse = detail::sorted_distinct_lists(n, [&](auto&& emit) {
    for (std::size_t l = 0; l < adjacency.lists.list_count(); ++l) {
      for (const std::uint64_t t : adjacency.lists.list(l)) emit(t, l);
    }
  });
  graph.inverse_degree.assign(adjacency.lists.list_count(), 0.0f);
  graph.non_empty.assign(relations, std::vector<char>(n, 0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t r = 0; r < relations; ++r) {
      const std::size_t degree = adjacency.list(i, r).size();
      if (degree == 0) continue;
      graph.inverse_degree[i * relations + r] = 1.0f / static_cast<float>(degree);
      graph.non_empty[r][i] = 1;
    }
  }
  return graph;
}

// Input gradient of node t on the CPU path, its terms in the order (node i, output j), within
// one (i, j) the self term first, then the relations.
void hetero_input_gradient_row(std::size_t t, FloatMatrixView dm, std::span<const float> self_t,
                               const std::vector<std::vector<float>>& relation_t, const HeteroBackwardGraph& graph,
                               std::size_t in, float* __restrict h) {
  const std::size_t out = dm.cols;
  const std::size_t relations = graph.adjacency->relation_count;
  const auto sources = graph.reverse.list(t);
  std::size_t next = 0;
  bool self_pending = true;
  std::vector<std::size_t> lists;  // the (i, r) lists of the current node i that hold t
  while (self_pending || next < sources.size()) {
    const std::uint64_t next_node = next < sources.size() ? sources[next] / relations : 0;
    const std::uint64_t i = (next >= sources.size() || (self_pending && t <= next_node)) ? t : next_node;
    const bool self = self_pending && i == t;
    if (self) self_pending = false;
    lists.clear();
    while (next < sources.size() && sources[next] / relations == i) lists.push_back(sources[next++]);
    const float* di = dm.values.data() + i * out;
    for (std::size_t j = 0; j < out; ++j) {
      const float d = di[j];
      if (d == 0.0f) continue;
      if (self) {
        const float* __restrict w = self_t.data() + j * in;
        for (std::size_t k = 0; k < in; ++k) h[k] = h[k] + w[k] * d;
      }
      for (const std::size_t list : lists) {
        const float* __restrict w = relation_t[list % relations].data() + j * in;
        const float inverse = graph.inverse_degree[list];
        for (std::size_t k = 0; k < in; ++k) h[k] = h[k] + (w[k] * d) * inverse;
      }
    }
  }
}

void apply_decayed_step(std::span<float> weights, std::span<const float> gradient, float learning_rate,
                        float l2_regularization) {
  for (std::size_t k = 0; k < weights.size(); ++k) {
    weights[k] = weights[k] - learning_rate * (gradient[k] + l2_regularization * weights[k]);
  }
}

std::optional<FloatMatrix> hetero_layer_backward(HeteroGraphSageLayer& layer, const HeteroLayerCache& cache,
                                                 FloatMatrixView input, FloatMatrixView upstream,
                                                 HeteroBackwardGraph& graph, const accel::BackendSelection& selection,
                                                 float learning_rate, float l2_regularization,
                                                 bool want_input_gradient) {
  const std::size_t n = input.rows;
  const std::size_t in = layer.in_dim;
  const std::size_t out = layer.out_dim;
  const std::size_t relations = layer.relation_weights.size();
  const FloatMatrix dm = detail::masked_gradient(upstream, view_of(cache.pre_activation), detail::ReluPass::IfPositive);
  const FloatMatrixView d = view_of(dm);
  const FloatMatrixView means = view_of(cache.neighbor_means);

  std::vector<float> g_self(in * out, 0.0f);
  std::vector<std::vector<float>> g_relation(relations, std::vector<float>(in * out, 0.0f));
  std::vector<float> g_bias(out, 0.0f);
  detail::accumulate_columns(d, g_bias);
  detail::accumulate_outer(input, d, g_self);
  for (std::size_t r = 0; r < relations; ++r) {
    detail::accumulate_outer(means, r * in, in, d, g_relation[r], &graph.non_empty[r]);
  }

  std::optional<std::size_t> workload = detail::checked_mul(n, relations);
  if (workload) workload = detail::checked_mul(*workload, in);
  bool accelerated = detail::accelerate(selection, workload);
  if (accelerated && !graph.csr_tried) {
    graph.csr = detail::relation_major_csr(*graph.adjacency);
    graph.csr_tried = true;
  }
  accelerated = accelerated && graph.csr.has_value();

  std::optional<FloatMatrix> input_gradient;
  if (want_input_gradient || accelerated) {
    const std::vector<float> self_t = detail::transpose(layer.self_weight, in, out);
    std::vector<std::vector<float>> relation_t;
    relation_t.reserve(relations);
    for (const auto& w : layer.relation_weights) relation_t.push_back(detail::transpose(w, in, out));
    FloatMatrix h = zero_matrix(n, in);
    if (accelerated) {
      // Self terms here; the neighbour terms are the transposed diffusion of the per-relation sums
      // sum_j W_r[k, j] * d[i, j], laid out relation-major.
      FloatMatrix a = zero_matrix(relations * n, in);
      detail::parallel_blocks(n, detail::grain_for(in * out * (relations + 1)), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          float* hi = h.values.data() + i * in;
          const float* di = d.values.data() + i * out;
          for (std::size_t j = 0; j < out; ++j) {
            const float dv = di[j];
            if (dv == 0.0f) continue;
            const float* ws = self_t.data() + j * in;
            for (std::size_t k = 0; k < in; ++k) hi[k] = hi[k] + ws[k] * dv;
            for (std::size_t r = 0; r < relations; ++r) {
              float* ai = a.values.data() + (r * n + i) * in;
              const float* wr = relation_t[r].data() + j * in;
              for (std::size_t k = 0; k < in; ++k) ai[k] = ai[k] + wr[k] * dv;
            }
          }
        }
      });
      const std::vector<float> operand = detail::stacked_copies(input.values, relations);
      const std::vector<float> spread =
          detail::csr_diffusion_value_gradient(selection, *graph.csr, in, operand, a.values);
      for (std::size_t r = 0; r < relations; ++r) {
        const float* block = spread.data() + r * n * in;
        for (std::size_t e = 0; e < n * in; ++e) h.values[e] = h.values[e] + block[e];
      }
    } else {
      const std::size_t per_node = in * out * (1 + graph.reverse.entry_count() / (n == 0 ? 1 : n));
      detail::parallel_blocks(n, detail::grain_for(per_node), [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
          hetero_input_gradient_row(t, d, self_t, relation_t, graph, in, h.values.data() + t * in);
        }
      });
    }
    if (want_input_gradient) input_gradient = std::move(h);
  }

  apply_decayed_step(layer.self_weight, g_self, learning_rate, l2_regularization);
  for (std::size_t r = 0; r < relations; ++r) {
    apply_decayed_step(layer.relation_weights[r], g_relation[r], learning_rate, l2_regularization);
  }
  for (std::size_t j = 0; j < out; ++j) layer.bias[j] = layer.bias[j] - learning_rate * g_bias[j];
  return input_gradient;
}

// The epochs on the encoder's training adjacency, then the final forward pass.
FloatMatrix run_training(HeteroGraphSageEncoder& encoder, const HeteroGraph& graph, FloatMatrixView rows) {
  const HeteroGraphSageConfig& config = encoder.config;
  const RelationNeighborLists& adjacency = *encoder.training_adjacency;
  const std::uint64_t n = rows.rows;
  const std::size_t edge_count = graph.edges.size();
  const std::size_t negatives = n >= 2 ? config.negative_samples : 0;
  const float scale = detail::link_gradient_scale(edge_count, negatives);
  // Targets of each source over all relations.
  const NeighborLists target_lists = detail::sorted_distinct_lists(n, [&](auto&& emit) {
    for (const HeteroTypedEdge& edge : graph.edges) emit(edge.source, edge.target);
  });
  const detail::KnownTargets known = detail::known_targets_of(target_lists);
  HeteroBackwardGraph backward_graph = make_hetero_backward_graph(adjacency);
  SplitMix64 stream(config.seed);

  for (std::size_t epoch = 0; epoch < config.epochs; ++epoch) {
    accel::check_interrupt();
    HeteroForwardCache cache = hetero_graphsage_forward(rows, encoder.layers, adjacency, config.backend);
    const FloatMatrixView z = view_of(cache.activations.back());
    FloatMatrix g = zero_matrix(z.rows, z.cols);
    float loss = 0.0f;
    if (edge_count > 0) {
      loss = detail::link_loss_and_gradient(
          edge_count, [&](std::size_t e) { return NodeEdge{graph.edges[e].source, graph.edges[e].target}; }, known,
          n, negatives, scale, stream, z, g);
    }
    encoder.loss_curve.push_back(loss);
    if (edge_count == 0) continue;
    for (std::size_t l = encoder.layers.size(); l-- > 0;) {
      auto input_gradient = hetero_layer_backward(encoder.layers[l], cache.layer_caches[l],
                                                  view_of(cache.activations[l]), view_of(g), backward_graph,
                                                  config.backend, config.learning_rate, config.l2_regularization, l > 0);
      if (l > 0) g = std::move(*input_gradient);
    }
  }
  HeteroForwardCache final_pass = hetero_graphsage_forward(rows, encoder.layers, adjacency, config.backend);
  return std::move(final_pass.activations.back());
}

}  // namespace

FloatMatrix train_hetero_graphsage_encoder(HeteroGraphSageEncoder& encoder, const HeteroGraph& graph,
                                           FloatMatrixView rows) {
  detail::check_graph_rows(graph.node_count, rows);
  detail::check_row_width(rows, encoder.input_dim);
  const HeteroGraphSageConfig& config = encoder.config;
  if (encoder.layers.empty()) {
    detail::check_loss_curve(config.epochs);
    encoder.loss_curve.assign(detail::allocatable<float>(config.epochs), 0.0f);
    return FloatMatrix{std::vector<float>(rows.values.begin(), rows.values.end()), rows.rows, rows.cols};
  }

  // What the run replaces is kept until it ends: an interruption puts it back, so that a stopped
  // training leaves the encoder as it was, while any other failure keeps what the completed steps
  // changed.
  std::vector<HeteroGraphSageLayer> saved_layers = encoder.layers;
  std::optional<RelationNeighborLists> saved_adjacency =
      std::exchange(encoder.training_adjacency, RelationNeighborLists(graph.adjacency));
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
