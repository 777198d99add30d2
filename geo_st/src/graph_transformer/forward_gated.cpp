// Profile 3, gated graph temporal: a one-hop graph convolution of the temporal states over the
// raw stored edge weights, then reset and update gates per node and unit.

#include "graph_transformer/forward_context.hpp"

namespace vantrel::geo_st {

std::vector<NodeList> gated_graph_temporal_stage(ForwardContext& c) {
  const std::size_t h = c.hidden;
  const CsrAdjacency& graph = c.adjacency;
  const GraphTransformerParameterLayout& e = c.layout;
  ScalarTape& tape = c.tape;

  // Every node's convolution exists before the first gate is computed.
  std::vector<NodeList> convolved(c.nodes);
  for (std::size_t i = 0; i < c.nodes; ++i) {
    NodeList sum(h, tape_constant(tape, 0.0));
    for (std::uint64_t edge = graph.indptr[i]; edge < graph.indptr[i + 1]; ++edge) {
      const NodeList& neighbour = c.temporal[graph.indices[edge]];
      for (std::size_t u = 0; u < h; ++u) {
        const std::uint64_t product = tape_mul(tape, c.edge_weights[edge], neighbour[u]);
        sum[u] = tape_add(tape, sum[u], product);
      }
    }
    convolved[i] = c.affine_block(e[10], sum);
  }

  std::vector<NodeList> z(c.nodes, NodeList(h));
  for (std::size_t i = 0; i < c.nodes; ++i) {
    for (std::size_t u = 0; u < h; ++u) {
      const std::uint64_t t = c.temporal[i][u];
      const std::uint64_t g = convolved[i][u];
      const std::uint64_t scaled = tape_mul(tape, c.param(e[16] + 1 + u), g);
      const std::uint64_t reset = tape_sigmoid(tape, tape_add(tape, t, scaled));
      const std::uint64_t update = tape_sigmoid(tape, tape_add(tape, g, c.param(e[16] + h + 1 + u)));
      const std::uint64_t gated = tape_mul(tape, reset, g);
      const std::uint64_t candidate = tape_tanh(tape, tape_add(tape, t, gated));
      const std::uint64_t kept = tape_mul(tape, update, t);
      const std::uint64_t one = tape_constant(tape, 1.0);
      const std::uint64_t minus_one = tape_constant(tape, -1.0);
      const std::uint64_t flipped = tape_mul(tape, minus_one, update);
      const std::uint64_t rest = tape_add(tape, one, flipped);
      const std::uint64_t mixed = tape_mul(tape, rest, candidate);
      z[i][u] = tape_add(tape, kept, mixed);
    }
  }
  return z;
}

}  // namespace vantrel::geo_st
