#include "vantrel/geo_st/graph_transformer/forward.hpp"

#include <algorithm>
#include <cmath>

#include "graph_transformer/forward_context.hpp"

namespace vantrel::geo_st {

namespace {

constexpr double two_pi = 6.283185307179586;

// The graph structures behind the long-short fusion profile's supports (no tape nodes).
void preprocess_graph(ForwardContext& c) {
  const CsrAdjacency& graph = c.adjacency;
  c.reverse = row_normalize_adjacency(reverse_normalized_adjacency(graph, c.nodes));
  c.self_looped.resize(c.nodes);
  for (std::size_t i = 0; i < c.nodes; ++i) {
    NodeList& row = c.self_looped[i];
    row.assign(graph.indices.begin() + static_cast<std::ptrdiff_t>(graph.indptr[i]),
               graph.indices.begin() + static_cast<std::ptrdiff_t>(graph.indptr[i + 1]));
    if (std::find(row.begin(), row.end(), i) == row.end()) row.push_back(i);
  }
}

// Steps 3 to 7: constants of the window and the graph, the diffusion feature, the feature
// constants and the input embedding of every masked row.
void embed_inputs(ForwardContext& c) {
  const GraphTransformerForwardInput& input = c.input;
  const CsrAdjacency& graph = c.adjacency;
  const std::size_t n = c.nodes;
  const std::size_t h = c.hidden;
  const std::size_t rows = c.rows;
  ScalarTape& tape = c.tape;

  c.window.assign(rows, NodeList(n));
  for (std::size_t t = 0; t < rows; ++t) {
    for (std::size_t i = 0; i < n; ++i) c.window[t][i] = tape_constant(tape, input.window[t][i]);
  }
  c.edge_weights.resize(graph.data.size());
  for (std::size_t e = 0; e < graph.data.size(); ++e) c.edge_weights[e] = tape_constant(tape, graph.data[e]);
  c.reverse_weights.resize(c.reverse.data.size());
  for (std::size_t e = 0; e < c.reverse.data.size(); ++e) c.reverse_weights[e] = tape_constant(tape, c.reverse.data[e]);

  const bool masked = !(input.profile == GraphTransformerProfile::LongShortFusion && input.lsttn_encoding.has_value());

  std::vector<NodeList> diffusion(rows);
  if (masked) {
    for (std::size_t t = 0; t < rows; ++t) {
      diffusion[t].resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t acc = tape_constant(tape, 0.0);
        for (std::uint64_t e = graph.indptr[i]; e < graph.indptr[i + 1]; ++e) {
          const std::uint64_t product = tape_mul(tape, c.edge_weights[e], c.window[t][graph.indices[e]]);
          acc = tape_add(tape, acc, product);
        }
        diffusion[t][i] = acc;
      }
    }
  }

  std::vector<std::uint64_t> in_degree(n, 0);
  for (const std::uint64_t j : graph.indices) ++in_degree[j];
  const std::uint64_t periodicity = c.state.periodicity;
  const std::uint64_t divisor = input.patch_periods ? std::max<std::uint64_t>(1, periodicity / 24) : 1;
  c.long_period = std::max<std::uint64_t>(1, periodicity / divisor);
  const std::uint64_t short_lag = c.state.periodic_short_lag != 0 ? c.state.periodic_short_lag : periodicity;
  c.short_period = std::max<std::uint64_t>(1, short_lag / divisor);
  const std::uint64_t long_period = c.long_period;
  const std::uint64_t short_period = c.short_period;
  NodeList position(rows);
  for (std::size_t t = 0; t < rows; ++t) {
    position[t] = tape_constant(tape, static_cast<double>(t + 1) / static_cast<double>(rows));
  }
  std::vector<std::array<std::uint64_t, 2>> periodic(rows);
  for (std::size_t t = 0; t < rows; ++t) {
    const double step = static_cast<double>(t + 1 + input.window_origin_steps);
    periodic[t][0] = tape_constant(tape, std::sin(two_pi * step / static_cast<double>(short_period)));
    periodic[t][1] = tape_constant(tape, std::sin(two_pi * step / static_cast<double>(long_period)));
  }
  const double degree_scale = static_cast<double>(std::max<std::size_t>(1, n));
  std::vector<std::array<std::uint64_t, 2>> degree(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t out_degree = graph.indptr[i + 1] - graph.indptr[i];
    degree[i][0] = tape_constant(tape, static_cast<double>(in_degree[i]) / degree_scale);
    degree[i][1] = tape_constant(tape, static_cast<double>(out_degree) / degree_scale);
  }

  if (!masked) return;
  const GraphTransformerParameterLayout& e = c.layout;
  c.embedded.assign(rows, std::vector<NodeList>(n, NodeList(h)));
  for (std::size_t t = 0; t < rows; ++t) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t in_row = std::min<std::uint64_t>(n, in_degree[i]);
      const std::uint64_t out_row = std::min<std::uint64_t>(n, graph.indptr[i + 1] - graph.indptr[i]);
      for (std::size_t u = 0; u < h; ++u) {
        const std::uint64_t phase = tape_mul(tape, c.param(e[1] + u), position[t]);
        const std::uint64_t unit = tape_sin(tape, tape_add(tape, phase, c.param(e[2] + u)));
        const std::uint64_t features[7] = {c.window[t][i], diffusion[t][i], unit,           periodic[t][0],
                                           periodic[t][1], degree[i][0],    degree[i][1]};
        std::uint64_t a = c.param(e[0] + 7 * h + u);
        for (std::size_t k = 0; k < 7; ++k) {
          const std::uint64_t product = tape_mul(tape, c.param(e[0] + k * h + u), features[k]);
          a = tape_add(tape, a, product);
        }
        a = tape_add(tape, a, c.param(e[3] + in_row * h + u));
        a = tape_add(tape, a, c.param(e[4] + out_row * h + u));
        c.embedded[t][i][u] = tape_tanh(tape, a);
      }
    }
  }
}

// Step 8: attention of every node's last embedded row over its own rows, head slice by head slice.
void temporal_attention(ForwardContext& c) {
  const GraphTransformerParameterLayout& e = c.layout;
  c.temporal.assign(c.nodes, NodeList());
  for (std::size_t i = 0; i < c.nodes; ++i) {
    const NodeList query = c.affine_block(e[5], c.embedded[c.rows - 1][i]);
    std::vector<NodeList> keys(c.rows);
    std::vector<NodeList> values(c.rows);
    for (std::size_t t = 0; t < c.rows; ++t) {
      keys[t] = c.affine_block(e[6], c.embedded[t][i]);
      values[t] = c.affine_block(e[7], c.embedded[t][i]);
    }
    c.temporal[i] = c.attention(query, keys, values);
  }
}

// The graphon profile's attention across nodes: every node's temporal state queries all
// nodes' states, each score biased by the pair's hop distance. Keys and values are recorded once,
// when the first query needs them.
void spatial_attention(ForwardContext& c) {
  const GraphTransformerParameterLayout& e = c.layout;
  std::vector<NodeList> keys;
  std::vector<NodeList> values;
  c.spatial.assign(c.nodes, NodeList());
  NodeList biases(c.nodes);
  for (std::size_t i = 0; i < c.nodes; ++i) {
    const NodeList query = c.affine_block(e[8], c.temporal[i]);
    if (i == 0) {
      for (std::size_t j = 0; j < c.nodes; ++j) {
        keys.push_back(c.affine_block(e[9], c.temporal[j]));
        values.push_back(c.affine_block(e[10], c.temporal[j]));
      }
    }
    for (std::size_t j = 0; j < c.nodes; ++j) biases[j] = c.hop_bias(i, j);
    c.spatial[i] = c.attention(query, keys, values, biases);
  }
}

// Step 12: per node and horizon, the head row's bias plus its weights times z.
std::vector<NodeList> direct_head(ForwardContext& c, const std::vector<NodeList>& z) {
  const std::size_t h = c.hidden;
  const std::uint64_t head = c.layout[30];
  std::vector<NodeList> predictions(c.nodes, NodeList(c.horizons));
  for (std::size_t i = 0; i < c.nodes; ++i) {
    for (std::size_t k = 0; k < c.horizons; ++k) {
      const std::uint64_t row = head + (h + 1) * k;
      std::uint64_t acc = c.param(row + h);
      for (std::size_t u = 0; u < h; ++u) {
        const std::uint64_t product = tape_mul(c.tape, c.param(row + u), z[i][u]);
        acc = tape_add(c.tape, acc, product);
      }
      predictions[i][k] = acc;
    }
  }
  return predictions;
}

}  // namespace

NodeList ForwardContext::affine_block(std::uint64_t block, std::span<const std::uint64_t> x, std::size_t width,
                                      std::size_t lo, std::size_t hi) {
  NodeList out;
  out.reserve(hi - lo);
  const std::uint64_t bias = block + x.size() * width;
  for (std::size_t column = lo; column < hi; ++column) {
    std::uint64_t acc = param(bias + column);
    for (std::size_t k = 0; k < x.size(); ++k) {
      const std::uint64_t product = tape_mul(tape, param(block + k * width + column), x[k]);
      acc = tape_add(tape, acc, product);
    }
    out.push_back(acc);
  }
  return out;
}

std::uint64_t ForwardContext::output_row(std::uint64_t row, std::span<const std::uint64_t> x) {
  std::uint64_t acc = param(row + x.size());
  for (std::size_t u = 0; u < x.size(); ++u) acc = tape_add(tape, acc, tape_mul(tape, param(row + u), x[u]));
  return acc;
}

NodeList ForwardContext::attention(const NodeList& query, std::span<const NodeList> keys,
                                   std::span<const NodeList> values, std::span<const std::uint64_t> biases) {
  const std::size_t heads = state.attention_heads;
  NodeList out(hidden);
  NodeList scores(keys.size());
  for (std::size_t slice = 0; slice < heads; ++slice) {
    const std::size_t lo = head_begin(slice, hidden, heads);
    const std::size_t hi = head_end(slice, hidden, heads);
    const std::span<const std::uint64_t> q = std::span<const std::uint64_t>(query).subspan(lo, hi - lo);
    for (std::size_t r = 0; r < keys.size(); ++r) {
      scores[r] = tape_dot(tape, q, std::span<const std::uint64_t>(keys[r]).subspan(lo, hi - lo));
      if (!biases.empty()) scores[r] = tape_add(tape, scores[r], biases[r]);
    }
    const NodeList weights = tape_softmax(tape, scores);
    const NodeList mixed = tape_linear_rows(tape, weights, values, lo, hi);
    std::copy(mixed.begin(), mixed.end(), out.begin() + static_cast<std::ptrdiff_t>(lo));
  }
  return out;
}

NodeList ForwardContext::add(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  NodeList out(a.size());
  for (std::size_t u = 0; u < a.size(); ++u) out[u] = tape_add(tape, a[u], b[u]);
  return out;
}

GraphTransformerForwardOutput graph_transformer_forward(const TrainableGraphTransformerState& state,
                                                        const GraphTransformerForwardInput& input) {
  ForwardContext c(state, input);
  tape_parameter_leaves(c.tape, state.parameters, 0);
  preprocess_graph(c);
  embed_inputs(c);

  GraphTransformerForwardOutput out;
  std::vector<NodeList> z;
  switch (input.profile) {
    case GraphTransformerProfile::HeterogeneousMoe:
      c.hops = graph_hop_distances(c.adjacency, c.nodes);
      z = heterogeneous_moe_stage(c, out);
      break;
    case GraphTransformerProfile::EfficientHighOrder:
      z = efficient_high_order_stage(c);
      break;
    case GraphTransformerProfile::LongShortFusion:
      z = long_short_fusion_stage(c);
      break;
    case GraphTransformerProfile::GatedGraphTemporal:
      temporal_attention(c);
      z = gated_graph_temporal_stage(c);
      break;
    case GraphTransformerProfile::SpatialShiftGraphonMoe:
      temporal_attention(c);
      c.hops = graph_hop_distances(c.adjacency, c.nodes);
      spatial_attention(c);
      z = spatial_shift_graphon_stage(c, out);
      break;
  }
  if (out.predictions.empty()) out.predictions = direct_head(c, z);
  out.node_states = std::move(z);
  out.tape = std::move(c.tape);
  return out;
}

}  // namespace vantrel::geo_st
