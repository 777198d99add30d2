#include "graphsage/backward.hpp"

#include <algorithm>

#include "graphsage/aggregation.hpp"
#include "graphsage/list_building.hpp"
#include "numeric.hpp"
#include "parallel.hpp"

namespace vantrel::neural::detail {

FloatMatrix masked_gradient(FloatMatrixView upstream, FloatMatrixView pre_activation, ReluPass rule) {
  FloatMatrix out = zero_matrix(upstream.rows, upstream.cols);
  const std::size_t cols = upstream.cols;
  parallel_blocks(upstream.rows, grain_for(cols), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin * cols; i < end * cols; ++i) {
      const float p = pre_activation.values[i];
      const bool passes = rule == ReluPass::IfPositive ? p > 0.0f : !(p <= 0.0f);
      out.values[i] = passes ? upstream.values[i] : 0.0f;
    }
  });
  return out;
}

void accumulate_outer(FloatMatrixView x, std::size_t column, std::size_t width, FloatMatrixView d,
                      std::span<float> g, const std::vector<char>* keep) {
  const std::size_t in = width;
  const std::size_t stride = x.cols;
  const std::size_t out = d.cols;
  const std::size_t n = x.rows;
  // Blocks of input features; each block owns its rows of g and walks the nodes in order.
  constexpr std::size_t block = 8;
  const std::size_t blocks = (in + block - 1) / block;
  parallel_blocks(blocks, 1, [&](std::size_t first_block, std::size_t last_block) {
    for (std::size_t b = first_block; b < last_block; ++b) {
      const std::size_t k_begin = b * block;
      const std::size_t k_end = std::min(in, k_begin + block);
      for (std::size_t i = 0; i < n; ++i) {
        if (keep && !(*keep)[i]) continue;
        const float* xi = x.values.data() + i * stride + column;
        const float* __restrict di = d.values.data() + i * out;
        for (std::size_t k = k_begin; k < k_end; ++k) {
          const float xv = xi[k];
          float* __restrict gk = g.data() + k * out;
          for (std::size_t o = 0; o < out; ++o) gk[o] = gk[o] + xv * di[o];
        }
      }
    }
  });
}

void accumulate_columns(FloatMatrixView d, std::span<float> g) {
  for (std::size_t i = 0; i < d.rows; ++i) {
    const float* di = d.values.data() + i * d.cols;
    for (std::size_t o = 0; o < d.cols; ++o) g[o] = g[o] + di[o];
  }
}

HomogeneousBackwardGraph make_backward_graph(const NeighborLists& adjacency) {
  HomogeneousBackwardGraph graph;
  graph.adjacency = &adjacency;
  const std::size_t n = adjacency.list_count();
  graph.reverse = sorted_distinct_lists(n, [&](auto&& emit) {
    for (std::size_t i = 0; i < n; ++i) {
      for (const std::uint64_t j : adjacency.list(i)) emit(j, i);
    }
  });
  graph.inverse_degree.assign(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t degree = adjacency.list(i).size();
    if (degree > 0) graph.inverse_degree[i] = 1.0f / static_cast<float>(degree);
  }
  return graph;
}

namespace {

// Input gradient of node j, CPU path: the self term of node j and the neighbour terms of every node
// i whose list holds j, ordered by (i, o) with the self term first.
void input_gradient_row(std::size_t j, FloatMatrixView dm, std::span<const float> self_t,
                        std::span<const float> neigh_t, const HomogeneousBackwardGraph& graph, std::size_t in,
                        float* __restrict h) {
  const std::size_t out = dm.cols;
  const auto sources = graph.reverse.list(j);
  auto next = sources.begin();
  bool self_pending = true;
  while (self_pending || next != sources.end()) {
    std::uint64_t i = 0;
    if (next == sources.end() || (self_pending && j <= *next)) {
      i = j;
    } else {
      i = *next;
    }
    const bool self = self_pending && i == j;
    const bool neighbour = next != sources.end() && *next == i;
    if (self) self_pending = false;
    if (neighbour) ++next;
    const float inverse = graph.inverse_degree[i];
    const float* di = dm.values.data() + i * out;
    for (std::size_t o = 0; o < out; ++o) {
      const float d = di[o];
      if (d == 0.0f) continue;
      if (self) {
        const float* __restrict w = self_t.data() + o * in;
        for (std::size_t k = 0; k < in; ++k) h[k] = h[k] + w[k] * d;
      }
      if (neighbour) {
        const float* __restrict w = neigh_t.data() + o * in;
        for (std::size_t k = 0; k < in; ++k) h[k] = h[k] + (w[k] * d) * inverse;
      }
    }
  }
}

void apply_decayed_step(std::span<float> weights, std::span<const float> gradient, float learning_rate,
                        float l2_regularization) {
  for (std::size_t k = 0; k < weights.size(); ++k) {
    weights[k] = weights[k] - (l2_regularization * weights[k] + gradient[k]) * learning_rate;
  }
}

}  // namespace

std::optional<FloatMatrix> graphsage_layer_backward(GraphSageLayer& layer, const GraphSageLayerCache& cache,
                                                    FloatMatrixView input, FloatMatrixView upstream,
                                                    HomogeneousBackwardGraph& graph,
                                                    const accel::BackendSelection& selection, float learning_rate,
                                                    float l2_regularization, bool want_input_gradient) {
  const std::size_t n = input.rows;
  const std::size_t in = layer.in_dim;
  const std::size_t out = layer.out_dim;
  const FloatMatrix dm = masked_gradient(upstream, view_of(cache.pre_activation), ReluPass::UnlessNotPositive);
  const FloatMatrixView d = view_of(dm);

  std::vector<float> g_self(in * out, 0.0f);
  std::vector<float> g_neigh(in * out, 0.0f);
  std::vector<float> g_bias(out, 0.0f);
  accumulate_columns(d, g_bias);
  accumulate_outer(input, d, g_self);
  accumulate_outer(view_of(cache.neighbor_mean), d, g_neigh);

  bool accelerated = accelerate(selection, checked_mul(n, in));
  if (accelerated && !graph.csr_tried) {
    graph.csr = mean_diffusion_csr(*graph.adjacency);
    graph.csr_tried = true;
  }
  accelerated = accelerated && graph.csr.has_value();

  std::optional<FloatMatrix> input_gradient;
  if (want_input_gradient || accelerated) {
    const std::vector<float> self_t = transpose(layer.self_weight, in, out);
    const std::vector<float> neigh_t = transpose(layer.neigh_weight, in, out);
    FloatMatrix h = zero_matrix(n, in);
    if (accelerated) {
      FloatMatrix a = zero_matrix(n, in);
      parallel_blocks(n, grain_for(in * out), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          float* __restrict hi = h.values.data() + i * in;
          float* __restrict ai = a.values.data() + i * in;
          const float* di = d.values.data() + i * out;
          for (std::size_t o = 0; o < out; ++o) {
            const float dv = di[o];
            if (dv == 0.0f) continue;
            const float* ws = self_t.data() + o * in;
            const float* wn = neigh_t.data() + o * in;
            for (std::size_t k = 0; k < in; ++k) {
              hi[k] = hi[k] + ws[k] * dv;
              ai[k] = ai[k] + wn[k] * dv;
            }
          }
        }
      });
      const std::vector<float> spread = csr_diffusion_value_gradient(selection, *graph.csr, in, input.values, a.values);
      for (std::size_t e = 0; e < h.values.size(); ++e) h.values[e] = h.values[e] + spread[e];
    } else {
      const std::size_t per_node = in * out * (1 + graph.reverse.entry_count() / (n == 0 ? 1 : n));
      parallel_blocks(n, grain_for(per_node), [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) {
          input_gradient_row(j, d, self_t, neigh_t, graph, in, h.values.data() + j * in);
        }
      });
    }
    if (want_input_gradient) input_gradient = std::move(h);
  }

  apply_decayed_step(layer.self_weight, g_self, learning_rate, l2_regularization);
  apply_decayed_step(layer.neigh_weight, g_neigh, learning_rate, l2_regularization);
  for (std::size_t o = 0; o < out; ++o) layer.bias[o] = layer.bias[o] - g_bias[o] * learning_rate;
  return input_gradient;
}

}  // namespace vantrel::neural::detail
