#include "graph_transformer/training/sweep_kernels.hpp"

#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VANTREL_SWEEP_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define VANTREL_SWEEP_CLONES
#endif

namespace vantrel::geo_st {

// Rows are taken four at a time: four independent accumulations interleave, each still adding
// its terms in input order.
constexpr std::size_t sweep_row_block = 4;

VANTREL_SWEEP_CLONES
void sweep_dense(const double* __restrict w, std::size_t in, std::size_t out, const double* __restrict x,
                 std::size_t rows, double* __restrict y) {
  const double* b = w + in * out;
  std::size_t r = 0;
  for (; r + sweep_row_block <= rows; r += sweep_row_block) {
    double* acc = y + r * out;
    for (std::size_t q = 0; q < sweep_row_block; ++q) {
      for (std::size_t j = 0; j < out; ++j) acc[q * out + j] = b[j];
    }
    for (std::size_t k = 0; k < in; ++k) {
      const double* wk = w + k * out;
      for (std::size_t q = 0; q < sweep_row_block; ++q) {
        const double xk = x[(r + q) * in + k];
        double* a = acc + q * out;
        for (std::size_t j = 0; j < out; ++j) a[j] = a[j] + wk[j] * xk;
      }
    }
  }
  for (; r < rows; ++r) {
    double* a = y + r * out;
    for (std::size_t j = 0; j < out; ++j) a[j] = b[j];
    for (std::size_t k = 0; k < in; ++k) {
      const double xk = x[r * in + k];
      const double* wk = w + k * out;
      for (std::size_t j = 0; j < out; ++j) a[j] = a[j] + wk[j] * xk;
    }
  }
}

VANTREL_SWEEP_CLONES
void sweep_dense_parameters(const double* __restrict x, std::size_t rows, std::size_t in, std::size_t out,
                            const double* __restrict g, double* __restrict w_adjoint) {
  double* b = w_adjoint + in * out;
  for (std::size_t r = rows; r-- > 0;) {
    const double* gr = g + r * out;
    for (std::size_t j = 0; j < out; ++j) b[j] = b[j] + gr[j];
  }
  for (std::size_t k = 0; k < in; ++k) {
    double* row = w_adjoint + k * out;
    for (std::size_t r = rows; r-- > 0;) {
      const double xk = x[r * in + k];
      const double* gr = g + r * out;
      if (std::isfinite(xk)) {
        // 0 x a finite input adds a zero, as good as adding nothing.
        for (std::size_t j = 0; j < out; ++j) row[j] = row[j] + gr[j] * xk;
      } else {
        for (std::size_t j = 0; j < out; ++j) row[j] = row[j] + (gr[j] != 0.0 ? gr[j] * xk : 0.0);
      }
    }
  }
}

VANTREL_SWEEP_CLONES
void sweep_dense_inputs(const double* __restrict wt, std::size_t in, std::size_t out, const double* __restrict g,
                        std::size_t rows, double* __restrict gx) {
  for (std::size_t j = out; j-- > 0;) {
    const double* wj = wt + j * in;
    for (std::size_t r = 0; r < rows; ++r) {
      const double gj = g[r * out + j];
      if (gj == 0.0) continue;
      double* a = gx + r * in;
      for (std::size_t k = 0; k < in; ++k) a[k] = a[k] + gj * wj[k];
    }
  }
}

VANTREL_SWEEP_CLONES
void sweep_scores(const double* __restrict query, const double* __restrict keys_t, std::size_t n, std::size_t h,
                  std::size_t heads, double* __restrict scores) {
  for (std::size_t j = 0; j < heads; ++j) {
    const std::size_t lo = j * h / heads;
    const std::size_t hi = (j + 1) * h / heads;
    double* s = scores + j * n;
    for (std::size_t k = 0; k < n; ++k) s[k] = 0.0;
    for (std::size_t d = lo; d < hi; ++d) {
      const double qd = query[d];
      const double* kd = keys_t + d * n;
      for (std::size_t k = 0; k < n; ++k) s[k] = s[k] + qd * kd[k];
    }
    const double scale = 1.0 / std::sqrt(static_cast<double>(hi - lo));
    for (std::size_t k = 0; k < n; ++k) s[k] = scale * s[k];
  }
}

VANTREL_SWEEP_CLONES
void sweep_context(const double* __restrict weights, const double* __restrict values, std::size_t n, std::size_t h,
                   std::size_t heads, double* __restrict context) {
  for (std::size_t d = 0; d < h; ++d) context[d] = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double* vk = values + k * h;
    for (std::size_t j = 0; j < heads; ++j) {
      const double w = weights[j * n + k];
      for (std::size_t d = j * h / heads; d < (j + 1) * h / heads; ++d) context[d] = context[d] + w * vk[d];
    }
  }
}

VANTREL_SWEEP_CLONES
void sweep_context_reverse(const double* __restrict g, const double* __restrict weights,
                           const double* __restrict values_t, std::size_t n, std::size_t h, std::size_t heads,
                           double* __restrict weight_adjoint, double* __restrict values_t_adjoint) {
  for (std::size_t i = 0; i < heads * n; ++i) weight_adjoint[i] = 0.0;
  for (std::size_t j = heads; j-- > 0;) {
    const double* w = weights + j * n;
    double* wa = weight_adjoint + j * n;
    for (std::size_t d = (j + 1) * h / heads; d-- > j * h / heads;) {
      const double gd = g[d];
      if (gd == 0.0) continue;
      const double* vd = values_t + d * n;
      double* va = values_t_adjoint + d * n;
      for (std::size_t k = 0; k < n; ++k) {
        wa[k] = wa[k] + gd * vd[k];
        va[k] = va[k] + gd * w[k];
      }
    }
  }
}

VANTREL_SWEEP_CLONES
void sweep_scores_reverse(const double* __restrict dot_adjoint, const double* __restrict query,
                          const double* __restrict keys, std::size_t n, std::size_t h, std::size_t heads,
                          double* __restrict query_adjoint, double* __restrict keys_t_adjoint) {
  for (std::size_t j = heads; j-- > 0;) {
    const std::size_t lo = j * h / heads;
    const std::size_t hi = (j + 1) * h / heads;
    const double* da = dot_adjoint + j * n;
    for (std::size_t k = n; k-- > 0;) {
      const double g = da[k];
      if (g == 0.0) continue;
      const double* kk = keys + k * h;
      for (std::size_t d = lo; d < hi; ++d) query_adjoint[d] = query_adjoint[d] + g * kk[d];
    }
    for (std::size_t d = lo; d < hi; ++d) {
      const double qd = query[d];
      double* ka = keys_t_adjoint + d * n;
      if (std::isfinite(qd)) {
        for (std::size_t k = 0; k < n; ++k) ka[k] = ka[k] + da[k] * qd;
      } else {
        for (std::size_t k = 0; k < n; ++k) ka[k] = ka[k] + (da[k] != 0.0 ? da[k] * qd : 0.0);
      }
    }
  }
}

}  // namespace vantrel::geo_st
