#pragma once

// The dense products of the masked-subseries sweep on flat row-major blocks (input-major weights,
// biases after them, as the tape's linear reads a block). Each kernel sums in the tape's order and
// runs only independent sums side by side, so its values do not depend on the instruction set it
// was compiled for.

#include <cstddef>

namespace vantrel::geo_st {

// y[j] = b[j] + sum over k ascending of w[k][j] x[k], for the `out` outputs of `in` inputs.
void sweep_dense(const double* w, std::size_t in, std::size_t out, const double* x, double* y);

// The parameter side of the reverse of sweep_dense with output adjoints g: b'[j] += g[j] and
// w'[k][j] += g[j] x[k], nothing from an output whose adjoint is 0 (the tape's sweep skips it).
void sweep_dense_parameters(const double* x, std::size_t in, std::size_t out, const double* g, double* w_adjoint);

// The input side: gx[k] += g[j] w[k][j] for j descending (the order the sweep meets the uses),
// outputs of adjoint 0 skipped; `wt` holds the weights transposed (out rows of in values).
void sweep_dense_inputs(const double* wt, std::size_t in, std::size_t out, const double* g, double* gx);

}  // namespace vantrel::geo_st
