// The short-term view of the long-short fusion profile: the recent rows (signal and time of day)
// through eight causal gated layers with alternating dilations 1 and 2, each followed by a graph
// convolution over the three supports, a residual and a normalisation over positions and nodes;
// the skip sum of all layers, at its last position, gives every node's short-term vector.

#include "graph_transformer/diffusion_supports.hpp"
#include "graph_transformer/forward_context.hpp"
#include "graph_transformer/long_short_fusion.hpp"

namespace vantrel::geo_st {

namespace {

constexpr std::size_t short_branch_layer_count = 8;
// With dilations summing to 12, thirteen positions leave at least one after the last layer.
constexpr std::size_t minimum_positions = 13;

using Sequence = std::vector<std::vector<NodeList>>;  // [position][node][unit]

// The time-of-day channel of window row t for every node: the given phases, else the row's place
// in the long period.
NodeList time_of_day(ForwardContext& c, std::size_t t) {
  NodeList out(c.nodes);
  const auto& phases = c.input.time_of_day_rows;
  for (std::size_t n = 0; n < c.nodes; ++n) {
    double value = 0.0;
    if (phases) {
      value = (*phases)[t][n];
    } else {
      const std::uint64_t step = (c.input.window_origin_steps + t) % c.long_period;
      value = static_cast<double>(step) / static_cast<double>(c.long_period);
    }
    out[n] = tape_constant(c.tape, value);
  }
  return out;
}

// Per unit, (x - mean) / sqrt(variance + 1e-5) * gamma + beta over all positions and nodes.
Sequence normalize(ForwardContext& c, const Sequence& y, std::uint64_t gamma, std::uint64_t beta) {
  ScalarTape& tape = c.tape;
  std::vector<NodeList> rows;
  for (const auto& position : y) rows.insert(rows.end(), position.begin(), position.end());
  const double count = static_cast<double>(rows.size());
  Sequence out = y;
  for (std::size_t u = 0; u < c.hidden; ++u) {
    const std::uint64_t mean = tape_accumulate_mean(tape, tape_constant(tape, 0.0), rows, u, count);
    const std::uint64_t variance = tape_accumulate_variance(tape, tape_constant(tape, 0.0), rows, u, mean, count);
    const std::uint64_t deviation = tape_sqrt(tape, tape_add(tape, variance, tape_constant(tape, 1e-5)));
    const std::uint64_t shift = tape_mul(tape, mean, tape_constant(tape, -1.0));
    for (auto& position : out) {
      for (NodeList& node : position) {
        const std::uint64_t centred = tape_add(tape, node[u], shift);
        const std::uint64_t scaled = tape_mul(tape, tape_div(tape, centred, deviation), c.param(gamma + u));
        node[u] = tape_add(tape, scaled, c.param(beta + u));
      }
    }
  }
  return out;
}

}  // namespace

std::vector<NodeList> short_graph_wavenet_branch(ForwardContext& c, const DiffusionSupport& forward,
                                                 const DiffusionSupport& backward) {
  const std::size_t h = c.hidden;
  const std::size_t n = c.nodes;
  const std::uint64_t block = c.layout[18];
  ScalarTape& tape = c.tape;

  const std::size_t recent = std::min<std::size_t>(c.rows, c.state.recent_window);
  const std::size_t first_row = c.rows - recent;
  const std::size_t positions = std::max(minimum_positions, recent + 1);
  std::vector<NodeList> phases(recent);
  for (std::size_t k = 0; k < recent; ++k) phases[k] = time_of_day(c, first_row + k);

  const std::uint64_t padding = tape_constant(tape, 0.0);
  Sequence x(positions, std::vector<NodeList>(n, NodeList(h, padding)));
  for (std::size_t k = 0; k < recent; ++k) {
    for (std::size_t node = 0; node < n; ++node) {
      const std::uint64_t channels[2] = {c.window[first_row + k][node], phases[k][node]};
      x[positions - recent + k][node] = c.affine_block(block, channels, h, 0, h);
    }
  }

  const DiffusionSupport adaptive = adaptive_transition_weights(c, c.layout[24], c.layout[25]);
  Sequence skip(positions, std::vector<NodeList>(n, NodeList(h, tape_constant(tape, 0.0))));

  for (std::size_t layer = 0; layer < short_branch_layer_count; ++layer) {
    const std::size_t dilation = layer % 2 == 0 ? 1 : 2;
    const std::uint64_t base = block + 3 * h + layer * (12 * h * h + 6 * h);
    const std::size_t outputs = x.size() - dilation;
    Sequence gated(outputs, std::vector<NodeList>(n, NodeList(h)));
    Sequence next_skip(outputs, std::vector<NodeList>(n));
    for (std::size_t p = 0; p < outputs; ++p) {
      for (std::size_t node = 0; node < n; ++node) {
        const NodeList& early = x[p][node];
        const NodeList& late = x[p + dilation][node];
        for (std::size_t col = 0; col < h; ++col) {
          auto causal = [&](std::uint64_t weights, std::uint64_t bias) {
            std::uint64_t acc = c.param(bias + col);
            for (std::size_t u = 0; u < h; ++u) acc = tape_add(tape, acc, tape_mul(tape, c.param(weights + u * h + col), early[u]));
            for (std::size_t u = 0; u < h; ++u) {
              acc = tape_add(tape, acc, tape_mul(tape, c.param(weights + h * h + u * h + col), late[u]));
            }
            return acc;
          };
          const std::uint64_t filter = causal(base, base + 4 * h * h);
          const std::uint64_t gate = causal(base + 2 * h * h, base + 4 * h * h + h);
          const std::uint64_t squashed = tape_tanh(tape, filter);
          gated[p][node][col] = tape_mul(tape, squashed, tape_sigmoid(tape, gate));
        }
        const NodeList projected = c.affine_block(base + 11 * h * h + 3 * h, gated[p][node]);
        next_skip[p][node] = c.add(skip[p + dilation][node], projected);
      }
    }
    skip = std::move(next_skip);

    Sequence y(outputs, std::vector<NodeList>(n));
    DropoutSite site;
    site.s = c.state.steps;
    site.k = layer;
    site.b = n;
    site.w = h;
    for (std::size_t p = 0; p < outputs; ++p) {
      const std::vector<NodeList> inputs = graph_convolution_inputs(tape, forward, backward, adaptive, gated[p]);
      for (std::size_t node = 0; node < n; ++node) {
        const NodeList convolved = c.affine_block(base + 4 * h * h + 2 * h, inputs[node], h, 0, h);
        site.a = p;
        site.c = node;
        y[p][node] = tape_dropout_residual(tape, convolved, x[p + dilation][node], 0, h, site, c.input.training);
      }
    }
    x = normalize(c, y, base + 12 * h * h + 4 * h, base + 12 * h * h + 5 * h);
  }

  std::vector<NodeList> out(n);
  const std::uint64_t first_output = block + 96 * h * h + 51 * h;
  const std::uint64_t second_output = block + 97 * h * h + 52 * h;
  for (std::size_t node = 0; node < n; ++node) {
    const NodeList first = c.affine_block(first_output, tape_relu_vector(tape, skip.back()[node]));
    out[node] = c.affine_block(second_output, tape_relu_vector(tape, first));
  }
  return out;
}

}  // namespace vantrel::geo_st
