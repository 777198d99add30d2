// Profile 0, heterogeneous mixture of experts: three stages of causal temporal attention and
// hop-biased spatial attention over the whole window, then two independently routed expert banks
// (one reading the temporal state, one the spatial state) whose mean is the forecast.

#include "graph_transformer/forward_context.hpp"

namespace vantrel::geo_st {

namespace {

constexpr std::size_t stage_count = 3;

// Every node attends over its own rows up to and including t. A row's key and value serve every
// later query of the node, so each is recorded once, by the first query that needs it (the query
// of its own row); the values equal those of projections recomputed per query.
std::vector<std::vector<NodeList>> causal_temporal_attention(ForwardContext& c,
                                                             const std::vector<std::vector<NodeList>>& x,
                                                             std::uint64_t slot) {
  const GraphTransformerParameterLayout& e = c.layout;
  std::vector<std::vector<NodeList>> keys(c.nodes);  // [i][r]
  std::vector<std::vector<NodeList>> values(c.nodes);
  std::vector<std::vector<NodeList>> out(c.rows, std::vector<NodeList>(c.nodes));
  for (std::size_t t = 0; t < c.rows; ++t) {
    for (std::size_t i = 0; i < c.nodes; ++i) {
      const NodeList query = c.affine_block(e[5] + slot, x[t][i]);
      keys[i].push_back(c.affine_block(e[6] + slot, x[t][i]));
      values[i].push_back(c.affine_block(e[7] + slot, x[t][i]));
      out[t][i] = c.attention(query, keys[i], values[i]);
    }
  }
  return out;
}

// Within every row each node attends over all nodes of the row, scores biased by hop distance;
// the row's keys and values are recorded once, by its first query.
std::vector<std::vector<NodeList>> spatial_attention(ForwardContext& c, const std::vector<std::vector<NodeList>>& x,
                                                     std::uint64_t slot) {
  const GraphTransformerParameterLayout& e = c.layout;
  std::vector<std::vector<NodeList>> out(c.rows, std::vector<NodeList>(c.nodes));
  std::vector<NodeList> keys(c.nodes);
  std::vector<NodeList> values(c.nodes);
  NodeList biases(c.nodes);
  for (std::size_t t = 0; t < c.rows; ++t) {
    for (std::size_t i = 0; i < c.nodes; ++i) {
      const NodeList query = c.affine_block(e[8] + slot, x[t][i]);
      if (i == 0) {
        for (std::size_t j = 0; j < c.nodes; ++j) {
          keys[j] = c.affine_block(e[9] + slot, x[t][j]);
          values[j] = c.affine_block(e[10] + slot, x[t][j]);
        }
      }
      for (std::size_t j = 0; j < c.nodes; ++j) biases[j] = c.hop_bias(i, j);
      out[t][i] = c.attention(query, keys, values, biases);
    }
  }
  return out;
}

}  // namespace

std::vector<NodeList> heterogeneous_moe_stage(ForwardContext& c, GraphTransformerForwardOutput& out) {
  const std::size_t h = c.hidden;
  const std::size_t experts = c.state.experts;
  const std::uint64_t slot_size = h * (h + 1);
  const GraphTransformerParameterLayout& e = c.layout;
  ScalarTape& tape = c.tape;

  std::vector<std::vector<NodeList>> x = c.embedded;
  std::vector<std::vector<NodeList>> temporal;
  std::vector<std::vector<NodeList>> spatial;
  for (std::size_t s = 0; s < stage_count; ++s) {
    temporal = causal_temporal_attention(c, x, s * slot_size);
    spatial = spatial_attention(c, temporal, s * slot_size);
    for (std::size_t t = 0; t < c.rows; ++t) {
      for (std::size_t i = 0; i < c.nodes; ++i) x[t][i] = c.add(temporal[t][i], spatial[t][i]);
    }
  }

  const std::vector<NodeList>& temporal_states = temporal[c.rows - 1];
  const std::vector<NodeList>& spatial_states = spatial[c.rows - 1];
  std::vector<NodeList> z(c.nodes);
  for (std::size_t i = 0; i < c.nodes; ++i) z[i] = c.add(temporal_states[i], spatial_states[i]);

  // Soft routing: every expert contributes; the training reads both lists for its balancing loss.
  std::vector<NodeList> temporal_routes(c.nodes);
  std::vector<NodeList> spatial_routes(c.nodes);
  NodeList logits(experts);
  for (std::size_t i = 0; i < c.nodes; ++i) {
    NodeList spatial_logits(experts);
    for (std::size_t k = 0; k < experts; ++k) logits[k] = c.output_row(e[12] + (h + 1) * k, temporal_states[i]);
    for (std::size_t k = 0; k < experts; ++k) spatial_logits[k] = c.output_row(e[13] + (h + 1) * k, spatial_states[i]);
    temporal_routes[i] = tape_softmax(tape, logits);
    spatial_routes[i] = tape_softmax(tape, spatial_logits);
    out.routing.push_back(temporal_routes[i]);
    out.routing.push_back(spatial_routes[i]);
  }

  out.predictions.assign(c.nodes, NodeList(c.horizons));
  for (std::size_t i = 0; i < c.nodes; ++i) {
    for (std::size_t k = 0; k < c.horizons; ++k) {
      std::uint64_t temporal_mix = tape_constant(tape, 0.0);
      std::uint64_t spatial_mix = tape_constant(tape, 0.0);
      for (std::size_t expert = 0; expert < experts; ++expert) {
        const std::uint64_t row = (h + 1) * (expert * c.horizons + k);
        const std::uint64_t temporal_output = c.output_row(e[15] + row, temporal_states[i]);
        const std::uint64_t spatial_output = c.output_row(e[14] + row, spatial_states[i]);
        temporal_mix = tape_add(tape, temporal_mix, tape_mul(tape, temporal_routes[i][expert], temporal_output));
        spatial_mix = tape_add(tape, spatial_mix, tape_mul(tape, spatial_routes[i][expert], spatial_output));
      }
      const std::uint64_t sum = tape_add(tape, temporal_mix, spatial_mix);
      out.predictions[i][k] = tape_mul(tape, tape_constant(tape, 0.5), sum);
    }
  }
  return z;
}

}  // namespace vantrel::geo_st
