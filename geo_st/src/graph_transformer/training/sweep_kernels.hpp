#pragma once

// The dense arithmetic of the masked-subseries sweep on flat row-major blocks (input-major weights,
// biases after them, as the tape's linear reads a block). Each kernel sums in the tape's order and
// runs only independent sums side by side, so its values do not depend on the instruction set it
// was compiled for. Reverse kernels add to adjoints as the tape's sweep does: uses latest first,
// nothing from an adjoint of 0.

#include <cstddef>

namespace vantrel::geo_st {

// y[r][j] = b[j] + sum over k ascending of w[k][j] x[r][k], for `rows` rows of `in` inputs.
void sweep_dense(const double* w, std::size_t in, std::size_t out, const double* x, std::size_t rows, double* y);

// The parameter side of the reverse of sweep_dense with output adjoints g, the last row first:
// b'[j] += g[r][j] and w'[k][j] += g[r][j] x[r][k].
void sweep_dense_parameters(const double* x, std::size_t rows, std::size_t in, std::size_t out, const double* g,
                            double* w_adjoint);

// The input side: gx[r][k] += g[r][j] w[k][j] for j descending; `wt` holds the weights
// transposed (out rows of in values). `finite_weights` says that no weight is infinite or NaN.
void sweep_dense_inputs(const double* wt, std::size_t in, std::size_t out, const double* g, std::size_t rows,
                        bool finite_weights, double* gx);

// The attention of one query over n keys, heads of units [j h / heads, (j + 1) h / heads): scores
// (heads x n) of 0 + the units' products in order, each times 1 / sqrt(units); `keys_t` holds the
// keys transposed (h rows of n).
void sweep_scores(const double* query, const double* keys_t, std::size_t n, std::size_t h, std::size_t heads,
                  double* scores);

// context[d] = 0 + sum over keys k ascending of weight[head of d][k] values[k][d]; `spread` is
// scratch of h values.
void sweep_context(const double* weights, const double* values, std::size_t n, std::size_t h, std::size_t heads,
                   double* spread, double* context);

// The reverse of sweep_context for the context adjoints g (units last first): the weights'
// adjoints (heads x n, overwritten) and the values' adjoints, added transposed (h rows of n).
void sweep_context_reverse(const double* g, const double* weights, const double* values_t, std::size_t n,
                           std::size_t h, std::size_t heads, double* weight_adjoint, double* values_t_adjoint);

// The reverse of sweep_scores for the adjoints of the unscaled dot products (heads x n): the
// query's adjoints (keys last first) and the keys' adjoints, added transposed (h rows of n).
void sweep_scores_reverse(const double* dot_adjoint, const double* query, const double* keys, std::size_t n,
                          std::size_t h, std::size_t heads, double* query_adjoint, double* keys_t_adjoint);

}  // namespace vantrel::geo_st
