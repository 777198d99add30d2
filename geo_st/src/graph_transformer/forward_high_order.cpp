// Profile 1, efficient high order: normalised linear attention (cost linear in the number of
// keys) over the node's own rows, then graph propagation orders that share one query, key and
// value projection, each order's attention across nodes mixed into the representation with a
// falling weight.

#include "graph_transformer/forward_context.hpp"
#include "graph_transformer/linear_attention.hpp"

namespace vantrel::geo_st {

namespace {

// Orders past the first contribute little, so that the propagated signal refines rather than
// swamps the node's own embedding.
double order_weight(std::size_t order) { return order == 0 ? 1.0 : order == 1 ? 0.01 : 0.001; }

std::span<const std::uint64_t> slice_of(const NodeList& row, std::size_t lo, std::size_t hi) {
  return std::span<const std::uint64_t>(row).subspan(lo, hi - lo);
}

// The head slices [lo, hi) of each row, as rows of their own.
std::vector<NodeList> slices_of(const std::vector<NodeList>& rows, std::size_t lo, std::size_t hi) {
  std::vector<NodeList> out(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) out[r].assign(rows[r].begin() + lo, rows[r].begin() + hi);
  return out;
}

// Every node's last embedded row reads its own rows; the anchor is the last row's value.
void linear_temporal_attention(ForwardContext& c) {
  const GraphTransformerParameterLayout& e = c.layout;
  const std::size_t h = c.hidden;
  const std::size_t heads = c.state.attention_heads;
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
      const std::size_t lo = head_begin(slice, h, heads);
      const std::size_t hi = head_end(slice, h, heads);
      const LinearAttentionState state =
          linear_attention_state(c.tape, slices_of(keys, lo, hi), slices_of(values, lo, hi));
      const NodeList read = linear_attention_readout(c.tape, slice_of(query, lo, hi), state,
                                                     slice_of(values[c.rows - 1], lo, hi));
      std::copy(read.begin(), read.end(), c.temporal[i].begin() + static_cast<std::ptrdiff_t>(lo));
    }
  }
}

}  // namespace

std::vector<NodeList> efficient_high_order_stage(ForwardContext& c) {
  linear_temporal_attention(c);
  const GraphTransformerParameterLayout& e = c.layout;
  const std::size_t h = c.hidden;
  const std::size_t n = c.nodes;
  const std::size_t heads = c.state.attention_heads;
  const CsrAdjacency& graph = c.adjacency;
  ScalarTape& tape = c.tape;

  std::vector<NodeList> x = c.embedded[c.rows - 1];
  std::vector<NodeList> y = x;
  std::vector<NodeList> z = x;
  for (std::size_t order = 0; order < c.state.graph_order; ++order) {
    std::vector<NodeList> input(n);
    for (std::size_t i = 0; i < n; ++i) input[i] = c.add(x[i], c.temporal[i]);
    std::vector<NodeList> queries(n), keys(n), values(n);
    for (std::size_t i = 0; i < n; ++i) queries[i] = c.affine_block(e[5], input[i]);
    for (std::size_t i = 0; i < n; ++i) keys[i] = c.affine_block(e[6], input[i]);
    for (std::size_t i = 0; i < n; ++i) values[i] = c.affine_block(e[7], input[i]);
    std::vector<LinearAttentionState> states;
    for (std::size_t slice = 0; slice < heads; ++slice) {
      const std::size_t lo = head_begin(slice, h, heads);
      const std::size_t hi = head_end(slice, h, heads);
      states.push_back(linear_attention_state(tape, slices_of(keys, lo, hi), slices_of(values, lo, hi)));
    }
    std::vector<NodeList> attended(n, NodeList(h, tape_constant(tape, 0.0)));
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t slice = 0; slice < heads; ++slice) {
        const std::size_t lo = head_begin(slice, h, heads);
        const std::size_t hi = head_end(slice, h, heads);
        const NodeList read =
            linear_attention_readout(tape, slice_of(queries[i], lo, hi), states[slice], slice_of(values[i], lo, hi));
        std::copy(read.begin(), read.end(), attended[i].begin() + static_cast<std::ptrdiff_t>(lo));
      }
    }
    const std::uint64_t weight = tape_constant(tape, order_weight(order));
    for (std::size_t i = 0; i < n; ++i) {
      const NodeList mapped = c.affine_block(e[19] + order * h * (h + 1), y[i]);
      for (std::size_t u = 0; u < h; ++u) {
        const std::uint64_t interaction = tape_mul(tape, attended[i][u], mapped[u]);
        z[i][u] = tape_add(tape, z[i][u], tape_mul(tape, weight, interaction));
      }
    }
    y = std::move(attended);
    // One hop over the raw stored weights.
    std::vector<NodeList> next(n, NodeList(h, tape_constant(tape, 0.0)));
    for (std::size_t i = 0; i < n; ++i) {
      for (std::uint64_t edge = graph.indptr[i]; edge < graph.indptr[i + 1]; ++edge) {
        const NodeList& neighbour = x[graph.indices[edge]];
        for (std::size_t u = 0; u < h; ++u) {
          next[i][u] = tape_add(tape, next[i][u], tape_mul(tape, c.edge_weights[edge], neighbour[u]));
        }
      }
    }
    x = std::move(next);
  }
  return z;
}

}  // namespace vantrel::geo_st
