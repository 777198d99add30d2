// Profile 2, long-short fusion: three views of every node fused into its representation. The
// long trend is a dilated convolution over the node's frozen patch encoding; the periodic view
// takes the encoder's states one short and one long lag before the end of the history through
// graph convolutions; the short view is a causal gated graph convolution network over the recent
// window. The encoding enters only as constants, so no gradient reaches the encoder.

#include <stdexcept>

#include "graph_transformer/diffusion_supports.hpp"
#include "graph_transformer/forward_context.hpp"
#include "graph_transformer/long_short_fusion.hpp"

namespace vantrel::geo_st {

namespace {

constexpr double dropout_rate = 0.3;
constexpr std::size_t trend_stages = 4;

// The encoding of patch `patch` as n vectors of h constants, nodes in order.
std::vector<NodeList> patch_constants(ForwardContext& c, std::uint64_t patch) {
  const std::span<const float> encoding = *c.input.lsttn_encoding;
  std::vector<NodeList> out(c.nodes, NodeList(c.hidden));
  for (std::size_t i = 0; i < c.nodes; ++i) {
    for (std::size_t u = 0; u < c.hidden; ++u) {
      out[i][u] = tape_constant(c.tape, encoding[(patch * c.nodes + i) * c.hidden + u]);
    }
  }
  return out;
}

// The encoder's states one short and one long period before the end of the history; a lag
// reaching past the first patch is dropped.
std::vector<std::vector<NodeList>> periodic_patch_states(ForwardContext& c, std::uint64_t patches) {
  const std::uint64_t patch = patch_length(c.state.periodicity);
  std::vector<std::vector<NodeList>> states;
  for (const std::uint64_t lag : {c.short_period, c.long_period}) {
    const std::uint64_t offset = std::max<std::uint64_t>(1, c.input.patch_periods ? lag : lag / patch);
    if (offset >= patches) continue;
    states.push_back(patch_constants(c, patches - 1 - offset));
  }
  return states;
}

// p_q: the 7h -> h map of slot q over the state and its six diffusions, dropout when training.
std::vector<NodeList> periodic_graph_convolution(ForwardContext& c, const std::vector<NodeList>& states,
                                                 std::uint64_t q, const DiffusionSupport& forward,
                                                 const DiffusionSupport& backward) {
  const GraphTransformerParameterLayout& e = c.layout;
  const std::size_t h = c.hidden;
  const DiffusionSupport adaptive = adaptive_transition_weights(c, e[20 + 2 * q], e[21 + 2 * q]);
  const std::vector<NodeList> inputs = graph_convolution_inputs(c.tape, forward, backward, adaptive, states);
  const std::uint64_t map = e[26] + q * (7 * h * h + h);
  std::vector<NodeList> out(c.nodes);
  for (std::size_t i = 0; i < c.nodes; ++i) out[i] = c.affine_block(map, inputs[i], h, 0, h);
  const std::uint64_t seed = (q << 40) ^ c.state.steps;
  for (std::size_t i = 0; i < c.nodes; ++i) {
    for (std::size_t u = 0; u < h; ++u) {
      out[i][u] = tape_dropout(c.tape, out[i][u], seed, u + i * h, c.input.training, dropout_rate);
    }
  }
  return out;
}

// 0.5 v (1 + tanh(0.7978845608028654 (v + 0.044715 v^3))), the tanh form of GELU.
std::uint64_t gelu(ScalarTape& tape, std::uint64_t v) {
  const std::uint64_t cube = tape_mul(tape, tape_mul(tape, v, v), v);
  const std::uint64_t inner = tape_add(tape, v, tape_mul(tape, tape_constant(tape, 0.044715), cube));
  const std::uint64_t squashed = tape_tanh(tape, tape_mul(tape, tape_constant(tape, 0.7978845608028654), inner));
  const std::uint64_t lifted = tape_add(tape, tape_constant(tape, 1.0), squashed);
  const std::uint64_t product = tape_mul(tape, v, lifted);
  return tape_mul(tape, tape_constant(tape, 0.5), product);
}

}  // namespace

NodeList long_trend_convolution(ForwardContext& c, std::vector<NodeList> x) {
  const std::size_t h = c.hidden;
  const std::uint64_t slot_size = 3 * h * h + h;
  ScalarTape& tape = c.tape;
  for (std::size_t s = 0; s < trend_stages; ++s) {
    const std::size_t dilation = std::size_t{1} << s;
    const std::uint64_t slot = c.layout[17] + s * slot_size;
    const std::size_t m = x.size();
    const std::size_t outputs = m - m / 2;
    std::vector<NodeList> y(outputs, NodeList(h));
    for (std::size_t j = 0; j < outputs; ++j) {
      const std::size_t centre = 2 * j;
      for (std::size_t col = 0; col < h; ++col) {
        std::uint64_t acc = c.param(slot + 3 * h * h + col);
        auto tap = [&](std::uint64_t weights, const NodeList& input) {
          for (std::size_t u = 0; u < h; ++u) acc = tape_add(tape, acc, tape_mul(tape, c.param(weights + u * h + col), input[u]));
        };
        if (centre >= dilation) tap(slot, x[centre - dilation]);
        tap(slot + h * h, x[centre]);
        if (centre + dilation < m) tap(slot + 2 * h * h, x[centre + dilation]);
        y[j][col] = gelu(tape, acc);
      }
    }
    // Max-pooling, window 3 and stride 2, centred like the convolution.
    const std::size_t pooled = outputs - outputs / 2;
    std::vector<NodeList> next(pooled, NodeList(h));
    for (std::size_t p = 0; p < pooled; ++p) {
      for (std::size_t col = 0; col < h; ++col) {
        std::uint64_t top = p >= 1 ? tape_max(tape, y[2 * p - 1][col], y[2 * p][col]) : y[2 * p][col];
        if (2 * p + 1 < outputs) top = tape_max(tape, top, y[2 * p + 1][col]);
        next[p][col] = top;
      }
    }
    x = std::move(next);
  }
  return x.back();
}

NodeList long_short_fusion_mlp(ForwardContext& c, const NodeList& trend, const NodeList& first_periodic,
                               const NodeList& second_periodic, const NodeList& short_term, std::uint64_t zero) {
  const std::size_t h = c.hidden;
  const std::uint64_t map_a = c.layout[27];
  const std::uint64_t map_b = map_a + 3 * h * h + h;
  const std::uint64_t map_c = map_a + 4 * h * h + 2 * h;
  auto relu = [&](NodeList v) {
    for (std::uint64_t& node : v) node = tape_max(c.tape, node, zero);
    return v;
  };
  NodeList joined = trend;
  joined.insert(joined.end(), first_periodic.begin(), first_periodic.end());
  joined.insert(joined.end(), second_periodic.begin(), second_periodic.end());
  const NodeList first = relu(c.affine_block(map_a, joined, h, 0, h));
  const NodeList second = c.affine_block(map_b, first, h, 0, h);
  NodeList fused = short_term;
  fused.insert(fused.end(), second.begin(), second.end());
  return relu(c.affine_block(map_c, fused, h, 0, h));
}

std::vector<NodeList> long_short_fusion_stage(ForwardContext& c) {
  const GraphTransformerForwardInput& input = c.input;
  const std::uint64_t patches = input.lsttn_encoding_count;
  if (!input.lsttn_encoding || patches == 0 || input.lsttn_encoding->size() / c.nodes / c.hidden < patches) {
    throw std::logic_error("the long-short fusion profile requires a frozen encoding of every node and patch");
  }
  const std::size_t h = c.hidden;
  const DiffusionSupport forward = forward_support(c);
  const DiffusionSupport backward = backward_support(c);

  const std::vector<std::vector<NodeList>> states = periodic_patch_states(c, patches);
  std::vector<std::vector<NodeList>> periodic;
  for (std::uint64_t q = 0; q < states.size(); ++q) {
    periodic.push_back(periodic_graph_convolution(c, states[q], q, forward, backward));
  }

  std::vector<NodeList> short_term;
  std::vector<NodeList> z(c.nodes);
  for (std::size_t i = 0; i < c.nodes; ++i) {
    std::vector<NodeList> sequence(patches, NodeList(h));
    const std::span<const float> encoding = *input.lsttn_encoding;
    for (std::uint64_t p = 0; p < patches; ++p) {
      for (std::size_t u = 0; u < h; ++u) sequence[p][u] = tape_constant(c.tape, encoding[(p * c.nodes + i) * h + u]);
    }
    const NodeList trend = long_trend_convolution(c, std::move(sequence));
    if (i == 0) short_term = short_graph_wavenet_branch(c, forward, backward);
    const std::uint64_t zero = tape_constant(c.tape, 0.0);
    const NodeList absent(h, zero);
    const NodeList& first = periodic.size() > 0 ? periodic[0][i] : absent;
    const NodeList& second = periodic.size() > 1 ? periodic[1][i] : absent;
    z[i] = long_short_fusion_mlp(c, trend, first, second, short_term[i], zero);
  }
  return z;
}

}  // namespace vantrel::geo_st
