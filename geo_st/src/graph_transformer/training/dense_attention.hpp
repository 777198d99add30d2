#pragma once

// Softmax attention of one query as the forward pass records it, forward and reverse: per head
// slice, each key's score is 0 + the slice's products q[u] k[u] in unit order (plus the key's bias
// when there are biases), the weights are the softmax with its detached running maximum, and each
// output unit is 0 + the products w[r] v[r][u] in key order. The reverse gathers what the tape's
// sweep gathers for one query: the caller visits the queries of shared keys and values in the reverse
// of their recording order, so that key and value adjoints add up in the sweep's order.

#include <cstddef>
#include <vector>

#include "graph_transformer/training/dense_buffers.hpp"

namespace vantrel::geo_st {

// The softmax of `count` logits with its detached running maximum: exps kept, the floored total
// returned. `exps` may be `logits` itself.
double tape_softmax_values(const double* logits, std::size_t count, double* exps, double* weights);
// From the weights' adjoints to the logits' (overwritten; `logit_adjoint` may be `weight_adjoint`).
void tape_softmax_reverse(const double* weight_adjoint, std::size_t count, const double* exps, double total,
                          double* logit_adjoint);

// The keys and values of one attention, each in rows (R x h) and transposed (h rows of `stride`
// values, the first R of each used).
struct AttentionRows {
  const double* keys = nullptr;
  const double* keys_t = nullptr;
  const double* values = nullptr;
  const double* values_t = nullptr;
  std::size_t count = 0;   // R
  std::size_t stride = 0;  // of the transposed rows
};

// Scratch of one query's attention, sized for R keys.
struct AttentionScratch {
  DenseVector weights;  // heads x R
  DenseVector spread;   // h
  std::vector<std::size_t> unit_head;
  void shape(std::size_t h, std::size_t heads, std::size_t count);
};

// out (h values) from the query; exps (heads x R) and totals (heads, floored) are kept for the
// reverse. `biases` holds one value per key, added to the key's score in every slice, or is null.
void tape_attention(const double* query, const AttentionRows& rows, std::size_t h, std::size_t heads,
                    const double* biases, double* exps, double* totals, double* out, AttentionScratch& scratch);

// From the output adjoints g: the query's adjoints (overwritten), the keys' and values' adjoints
// added in their transposed layouts (h rows of `stride`), and each score's adjoint (heads x R,
// overwritten; what reaches a bias).
void tape_attention_reverse(const double* g, const double* query, const AttentionRows& rows, std::size_t h,
                            std::size_t heads, const double* exps, const double* totals, double* query_adjoint,
                            double* keys_t_adjoint, double* values_t_adjoint, double* score_adjoint,
                            AttentionScratch& scratch);

// The same attention for Q queries over the same R keys, laid out key-major ([head][key][query]) so
// that every loop runs along the queries: queries transposed (h rows of Q), keys and values in rows
// (R x h), an optional bias per key and query (R rows of Q). Heads and units run side by side.
struct BatchAttention {
  std::size_t queries = 0;
  std::size_t keys = 0;
  DenseScratch exps, weights;  // heads x R x Q
  DenseVector totals;          // heads x Q, floored
};

// out_t (h rows of Q) from the queries.
void batch_attention(const double* query_t, const double* keys, const double* values, const double* bias_t,
                     std::size_t queries, std::size_t count, std::size_t h, std::size_t heads, BatchAttention& record,
                     double* out_t);

// From the outputs' adjoints (g_t: h rows of Q; g: Q rows of h): the queries', keys' and values'
// adjoints (h rows of Q, of R and of R, overwritten), as the queries' reverse passes one after the
// other, the last first, gather them; and each score's adjoint (heads x Q x R, overwritten).
void batch_attention_reverse(const double* g_t, const double* g, const double* query, const double* keys,
                             const double* values, std::size_t h, std::size_t heads, const BatchAttention& record,
                             double* query_adjoint_t, double* keys_adjoint_t, double* values_adjoint_t,
                             double* score_adjoint);

// sweep_dense_parameters for the weights of inputs [first, last) only (and the biases when
// `biases`), so that ranges of inputs can run side by side; the inputs must be finite.
void dense_parameters_range(const double* x, std::size_t rows, std::size_t in, std::size_t out, const double* g,
                            std::size_t first, std::size_t last, bool biases, double* w_adjoint);

// Whether no value is infinite or NaN.
bool finite_values(const double* values, std::size_t count);

// rows (count x width) into columns (width rows of `stride`).
void transpose_into(const double* rows, std::size_t count, std::size_t width, std::size_t stride, double* columns);
// columns (width rows of `stride`) into rows (count x width).
void transpose_back(const double* columns, std::size_t count, std::size_t width, std::size_t stride, double* rows);

}  // namespace vantrel::geo_st
