#include "vantrel/geo_st/graph_transformer/forward.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "graph_transformer/forward_context.hpp"

namespace vantrel::geo_st {

namespace {

constexpr double two_pi = 6.283185307179586;

bool uses_shared_temporal_attention(GraphTransformerProfile profile) {
  return profile == GraphTransformerProfile::GatedGraphTemporal ||
         profile == GraphTransformerProfile::SpatialShiftGraphonMoe;
}

[[noreturn]] void stage_not_built(GraphTransformerProfile profile) {
  throw std::logic_error("graph transformer profile " + std::string(graph_transformer_profile_spelling(profile)) +
                         " has no forward stage in this build");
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
  const CsrAdjacency reverse = row_normalize_adjacency(reverse_normalized_adjacency(graph, n));
  c.reverse_weights.resize(reverse.data.size());
  for (std::size_t e = 0; e < reverse.data.size(); ++e) c.reverse_weights[e] = tape_constant(tape, reverse.data[e]);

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
  const std::uint64_t long_period = std::max<std::uint64_t>(1, periodicity / divisor);
  const std::uint64_t short_lag = c.state.periodic_short_lag != 0 ? c.state.periodic_short_lag : periodicity;
  const std::uint64_t short_period = std::max<std::uint64_t>(1, short_lag / divisor);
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
  const std::size_t h = c.hidden;
  const std::size_t heads = c.state.attention_heads;
  const GraphTransformerParameterLayout& e = c.layout;
  c.temporal.assign(c.nodes, NodeList(h));
  for (std::size_t i = 0; i < c.nodes; ++i) {
    const NodeList query = c.affine_block(e[5], c.embedded[c.rows - 1][i]);
    std::vector<NodeList> keys(c.rows);
    std::vector<NodeList> values(c.rows);
    for (std::size_t t = 0; t < c.rows; ++t) {
      keys[t] = c.affine_block(e[6], c.embedded[t][i]);
      values[t] = c.affine_block(e[7], c.embedded[t][i]);
    }
    for (std::size_t slice = 0; slice < heads; ++slice) {
      const std::size_t lo = slice * h / heads;
      const std::size_t hi = (slice + 1) * h / heads;
      NodeList scores(c.rows);
      for (std::size_t t = 0; t < c.rows; ++t) {
        scores[t] = tape_dot(c.tape, std::span<const std::uint64_t>(query).subspan(lo, hi - lo),
                             std::span<const std::uint64_t>(keys[t]).subspan(lo, hi - lo));
      }
      const NodeList weights = tape_softmax(c.tape, scores);
      const NodeList mixed = tape_linear_rows(c.tape, weights, values, lo, hi);
      std::copy(mixed.begin(), mixed.end(), c.temporal[i].begin() + static_cast<std::ptrdiff_t>(lo));
    }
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

GraphTransformerForwardOutput graph_transformer_forward(const TrainableGraphTransformerState& state,
                                                        const GraphTransformerForwardInput& input) {
  ForwardContext c(state, input);
  tape_parameter_leaves(c.tape, state.parameters, 0);
  embed_inputs(c);

  std::vector<NodeList> z;
  switch (input.profile) {
    case GraphTransformerProfile::GatedGraphTemporal:
      temporal_attention(c);
      z = gated_graph_temporal_stage(c);
      break;
    default:
      if (uses_shared_temporal_attention(input.profile)) temporal_attention(c);
      stage_not_built(input.profile);
  }

  GraphTransformerForwardOutput out;
  out.predictions = direct_head(c, z);
  out.node_states = std::move(z);
  out.tape = std::move(c.tape);
  return out;
}

}  // namespace vantrel::geo_st
