#include "graph_transformer/diffusion_supports.hpp"

namespace vantrel::geo_st {

namespace {

constexpr std::size_t embedding_width = 10;

DiffusionSupport support_of(const CsrAdjacency& graph, const NodeList& weights, std::size_t nodes) {
  DiffusionSupport support(nodes);
  for (std::size_t i = 0; i < nodes; ++i) {
    for (std::uint64_t edge = graph.indptr[i]; edge < graph.indptr[i + 1]; ++edge) {
      support[i].emplace_back(graph.indices[edge], weights[edge]);
    }
  }
  return support;
}

}  // namespace

DiffusionSupport forward_support(const ForwardContext& c) { return support_of(c.adjacency, c.edge_weights, c.nodes); }

DiffusionSupport backward_support(const ForwardContext& c) { return support_of(c.reverse, c.reverse_weights, c.nodes); }

DiffusionSupport adaptive_transition_weights(ForwardContext& c, std::uint64_t row_table, std::uint64_t column_table) {
  ScalarTape& tape = c.tape;
  DiffusionSupport support(c.nodes);
  for (std::size_t i = 0; i < c.nodes; ++i) {
    const NodeList& neighbours = c.self_looped[i];
    NodeList logits(neighbours.size());
    for (std::size_t k = 0; k < neighbours.size(); ++k) {
      std::uint64_t acc = tape_constant(tape, 0.0);
      for (std::size_t d = 0; d < embedding_width; ++d) {
        const std::uint64_t row = c.param(row_table + embedding_width * i + d);
        const std::uint64_t column = c.param(column_table + embedding_width * neighbours[k] + d);
        acc = tape_add(tape, acc, tape_mul(tape, row, column));
      }
      logits[k] = tape_max(tape, acc, tape_constant(tape, 0.0));
    }
    const NodeList weights = tape_softmax(tape, logits);
    for (std::size_t k = 0; k < neighbours.size(); ++k) support[i].emplace_back(neighbours[k], weights[k]);
  }
  return support;
}

std::vector<NodeList> apply_support(ScalarTape& tape, const DiffusionSupport& support, const std::vector<NodeList>& v) {
  std::vector<NodeList> out(support.size());
  const std::size_t width = v.empty() ? 0 : v.front().size();
  for (std::size_t i = 0; i < support.size(); ++i) {
    out[i].resize(width);
    for (std::size_t u = 0; u < width; ++u) {
      std::uint64_t acc = tape_constant(tape, 0.0);
      for (const auto& [j, w] : support[i]) acc = tape_add(tape, acc, tape_mul(tape, w, v[j][u]));
      out[i][u] = acc;
    }
  }
  return out;
}

std::vector<NodeList> graph_convolution_inputs(ScalarTape& tape, const DiffusionSupport& forward,
                                               const DiffusionSupport& backward, const DiffusionSupport& adaptive,
                                               const std::vector<NodeList>& v) {
  std::array<std::vector<NodeList>, 6> diffused;
  diffused[0] = apply_support(tape, forward, v);
  diffused[1] = apply_support(tape, forward, diffused[0]);
  diffused[2] = apply_support(tape, backward, v);
  diffused[3] = apply_support(tape, backward, diffused[2]);
  diffused[4] = apply_support(tape, adaptive, v);
  diffused[5] = apply_support(tape, adaptive, diffused[4]);
  std::vector<NodeList> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    out[i] = v[i];
    for (const auto& part : diffused) out[i].insert(out[i].end(), part[i].begin(), part[i].end());
  }
  return out;
}

}  // namespace vantrel::geo_st
