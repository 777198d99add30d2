#include "graph_transformer/training/sweep_kernels.hpp"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VANTREL_SWEEP_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define VANTREL_SWEEP_CLONES
#endif

namespace vantrel::geo_st {

VANTREL_SWEEP_CLONES
void sweep_dense(const double* __restrict w, std::size_t in, std::size_t out, const double* __restrict x,
                 double* __restrict y) {
  const double* b = w + in * out;
  for (std::size_t j = 0; j < out; ++j) y[j] = b[j];
  for (std::size_t k = 0; k < in; ++k) {
    const double xk = x[k];
    const double* row = w + k * out;
    for (std::size_t j = 0; j < out; ++j) y[j] = y[j] + row[j] * xk;
  }
}

VANTREL_SWEEP_CLONES
void sweep_dense_parameters(const double* __restrict x, std::size_t in, std::size_t out, const double* __restrict g,
                            double* __restrict w_adjoint) {
  double* b = w_adjoint + in * out;
  for (std::size_t j = 0; j < out; ++j) b[j] = b[j] + g[j];
  for (std::size_t k = 0; k < in; ++k) {
    const double xk = x[k];
    double* row = w_adjoint + k * out;
    // A skipped use adds nothing; 0 x an infinite input would add a NaN.
    for (std::size_t j = 0; j < out; ++j) row[j] = row[j] + (g[j] != 0.0 ? g[j] * xk : 0.0);
  }
}

VANTREL_SWEEP_CLONES
void sweep_dense_inputs(const double* __restrict wt, std::size_t in, std::size_t out, const double* __restrict g,
                        double* __restrict gx) {
  for (std::size_t j = out; j-- > 0;) {
    const double gj = g[j];
    if (gj == 0.0) continue;
    const double* row = wt + j * in;
    for (std::size_t k = 0; k < in; ++k) gx[k] = gx[k] + gj * row[k];
  }
}

}  // namespace vantrel::geo_st
