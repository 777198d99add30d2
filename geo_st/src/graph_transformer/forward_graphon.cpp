// Profile 4, spatial-shift graphon mixture: every expert is a learned graphon (a latent
// coordinate per node and an offset per unit) from which the pass samples a soft edge for every
// node pair and unit (a relaxed Bernoulli draw at temperature 0.5), passes the spatial states
// along those edges, and forecasts with its own head; a gate mixes the experts.

#include "graph_transformer/forward_context.hpp"
#include "graph_transformer/graphon_noise.hpp"

namespace vantrel::geo_st {

namespace {

// T_i + m[i][e], the graphon messages detached while an environment is held out, so that the
// environment episode trains the gate and heads but not the graphons themselves.
NodeList expert_input(ForwardContext& c, const NodeList& temporal, const NodeList& messages) {
  NodeList out(c.hidden);
  for (std::size_t u = 0; u < c.hidden; ++u) {
    const std::uint64_t message =
        c.input.held_out_environment.has_value() ? tape_detach(c.tape, messages[u]) : messages[u];
    out[u] = tape_add(c.tape, temporal[u], message);
  }
  return out;
}

}  // namespace

std::vector<NodeList> spatial_shift_graphon_stage(ForwardContext& c, GraphTransformerForwardOutput& out) {
  const std::size_t h = c.hidden;
  const std::size_t n = c.nodes;
  const std::size_t experts = c.state.experts;
  const std::uint64_t steps = c.state.steps;
  const GraphTransformerParameterLayout& e = c.layout;
  ScalarTape& tape = c.tape;
  const std::optional<std::uint64_t> held_out = c.input.held_out_environment;

  const std::uint64_t zero = tape_constant(tape, 0.0);
  out.predictions.assign(n, NodeList(c.horizons));
  std::vector<NodeList> z(n);
  for (std::size_t i = 0; i < n; ++i) {
    const NodeList& temporal = c.temporal[i];
    std::vector<NodeList> messages(experts, NodeList(h, zero));
    for (std::size_t x = 0; x < experts; ++x) {
      const std::uint64_t coordinate = c.param(e[28] + x * n + i);
      for (std::size_t j = 0; j < n; ++j) {
        const std::uint64_t other = c.param(e[28] + x * n + j);
        for (std::size_t u = 0; u < h; ++u) {
          const std::uint64_t affinity = tape_mul(tape, coordinate, other);
          const std::uint64_t offset = tape_add(tape, affinity, c.param(e[29] + x * h + u));
          const std::uint64_t logit = tape_add(tape, offset, temporal[u]);
          const double noise = graphon_logistic_noise(graphon_noise_bits(x, i, j, u, steps));
          const std::uint64_t g = tape_constant(tape, noise);
          const std::uint64_t two = tape_constant(tape, 2.0);
          const std::uint64_t sample = tape_mul(tape, two, tape_add(tape, logit, g));
          const std::uint64_t weight = tape_sigmoid(tape, sample);
          messages[x][u] = tape_add(tape, messages[x][u], tape_mul(tape, weight, c.spatial[j][u]));
        }
      }
    }
    z[i] = temporal;

    NodeList logits(experts);
    for (std::size_t x = 0; x < experts; ++x) {
      logits[x] = c.output_row(e[12] + (h + 1) * x, expert_input(c, temporal, messages[x]));
      if (held_out == x) logits[x] = tape_add(tape, logits[x], tape_constant(tape, -30.0));
    }
    const NodeList gate = tape_softmax(tape, logits);

    for (std::size_t k = 0; k < c.horizons; ++k) {
      std::uint64_t acc = tape_constant(tape, 0.0);
      for (std::size_t x = 0; x < experts; ++x) {
        const NodeList input = expert_input(c, temporal, messages[x]);
        const std::uint64_t forecast = c.output_row(e[15] + (h + 1) * (x * c.horizons + k), input);
        acc = tape_add(tape, acc, tape_mul(tape, gate[x], forecast));
      }
      out.predictions[i][k] = acc;
    }
  }
  return z;
}

}  // namespace vantrel::geo_st
