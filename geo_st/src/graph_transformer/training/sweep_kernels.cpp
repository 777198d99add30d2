#include "graph_transformer/training/sweep_kernels.hpp"

#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VANTREL_SWEEP_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define VANTREL_SWEEP_CLONES
#endif

namespace vantrel::geo_st {

// Sums run side by side in blocks of eight outputs held in registers while their terms are
// added, for four rows (or inputs) at a time; each sum still adds its terms in its own order.
// The vector type's arithmetic is the same IEEE arithmetic lane by lane; it is read and written
// in place over unaligned rows of doubles.
typedef double SweepLanes __attribute__((vector_size(8 * sizeof(double)), aligned(sizeof(double)), may_alias));
constexpr std::size_t sweep_lanes = 8;
constexpr std::size_t sweep_row_block = 4;
#define VANTREL_SWEEP_LOAD(p) (*reinterpret_cast<const SweepLanes*>(p))
#define VANTREL_SWEEP_STORE(p, v) (*reinterpret_cast<SweepLanes*>(p) = (v))

// A block of eight columns of the weights serves every row before the next block is read, so
// the block stays in the first-level cache.
VANTREL_SWEEP_CLONES
void sweep_dense(const double* __restrict w, std::size_t in, std::size_t out, const double* __restrict x,
                 std::size_t rows, double* __restrict y) {
  const double* b = w + in * out;
  std::size_t j = 0;
  for (; j + sweep_lanes <= out; j += sweep_lanes) {
    const SweepLanes bias = VANTREL_SWEEP_LOAD(b + j);
    std::size_t r = 0;
    for (; r + sweep_row_block <= rows; r += sweep_row_block) {
      const double* x0 = x + r * in;
      const double* x1 = x0 + in;
      const double* x2 = x1 + in;
      const double* x3 = x2 + in;
      SweepLanes a0 = bias, a1 = bias, a2 = bias, a3 = bias;
      for (std::size_t k = 0; k < in; ++k) {
        const SweepLanes wk = VANTREL_SWEEP_LOAD(w + k * out + j);
        a0 = a0 + wk * x0[k];
        a1 = a1 + wk * x1[k];
        a2 = a2 + wk * x2[k];
        a3 = a3 + wk * x3[k];
      }
      VANTREL_SWEEP_STORE(y + r * out + j, a0);
      VANTREL_SWEEP_STORE(y + (r + 1) * out + j, a1);
      VANTREL_SWEEP_STORE(y + (r + 2) * out + j, a2);
      VANTREL_SWEEP_STORE(y + (r + 3) * out + j, a3);
    }
    for (; r < rows; ++r) {
      const double* xr = x + r * in;
      SweepLanes a = bias;
      for (std::size_t k = 0; k < in; ++k) a = a + VANTREL_SWEEP_LOAD(w + k * out + j) * xr[k];
      VANTREL_SWEEP_STORE(y + r * out + j, a);
    }
  }
  for (; j < out; ++j) {
    for (std::size_t r = 0; r < rows; ++r) {
      double a = b[j];
      for (std::size_t k = 0; k < in; ++k) a = a + w[k * out + j] * x[r * in + k];
      y[r * out + j] = a;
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
  bool finite = true;
  for (std::size_t i = 0; i < rows * in; ++i) finite = finite && std::isfinite(x[i]);
  if (!finite) {
    // 0 x an infinite input would add a NaN where the sweep adds nothing.
    for (std::size_t k = 0; k < in; ++k) {
      double* row = w_adjoint + k * out;
      for (std::size_t r = rows; r-- > 0;) {
        const double xk = x[r * in + k];
        const double* gr = g + r * out;
        for (std::size_t j = 0; j < out; ++j) row[j] = row[j] + (gr[j] != 0.0 ? gr[j] * xk : 0.0);
      }
    }
    return;
  }
  // With finite inputs an adjoint of 0 adds a zero, as good as adding nothing.
  std::size_t k = 0;
  for (; k + sweep_row_block <= in; k += sweep_row_block) {
    double* row0 = w_adjoint + k * out;
    double* row1 = row0 + out;
    double* row2 = row1 + out;
    double* row3 = row2 + out;
    std::size_t j = 0;
    for (; j + sweep_lanes <= out; j += sweep_lanes) {
      SweepLanes a0 = VANTREL_SWEEP_LOAD(row0 + j), a1 = VANTREL_SWEEP_LOAD(row1 + j), a2 = VANTREL_SWEEP_LOAD(row2 + j),
                 a3 = VANTREL_SWEEP_LOAD(row3 + j);
      for (std::size_t r = rows; r-- > 0;) {
        const SweepLanes gr = VANTREL_SWEEP_LOAD(g + r * out + j);
        const double* xr = x + r * in + k;
        a0 = a0 + gr * xr[0];
        a1 = a1 + gr * xr[1];
        a2 = a2 + gr * xr[2];
        a3 = a3 + gr * xr[3];
      }
      VANTREL_SWEEP_STORE(row0 + j, a0);
      VANTREL_SWEEP_STORE(row1 + j, a1);
      VANTREL_SWEEP_STORE(row2 + j, a2);
      VANTREL_SWEEP_STORE(row3 + j, a3);
    }
    for (; j < out; ++j) {
      for (std::size_t q = 0; q < sweep_row_block; ++q) {
        double a = w_adjoint[(k + q) * out + j];
        for (std::size_t r = rows; r-- > 0;) a = a + g[r * out + j] * x[r * in + k + q];
        w_adjoint[(k + q) * out + j] = a;
      }
    }
  }
  for (; k < in; ++k) {
    double* row = w_adjoint + k * out;
    std::size_t j = 0;
    for (; j + sweep_lanes <= out; j += sweep_lanes) {
      SweepLanes a = VANTREL_SWEEP_LOAD(row + j);
      for (std::size_t r = rows; r-- > 0;) a = a + VANTREL_SWEEP_LOAD(g + r * out + j) * x[r * in + k];
      VANTREL_SWEEP_STORE(row + j, a);
    }
    for (; j < out; ++j) {
      double a = row[j];
      for (std::size_t r = rows; r-- > 0;) a = a + g[r * out + j] * x[r * in + k];
      row[j] = a;
    }
  }
}

VANTREL_SWEEP_CLONES
void sweep_dense_inputs(const double* __restrict wt, std::size_t in, std::size_t out, const double* __restrict g,
                        std::size_t rows, bool finite_weights, double* __restrict gx) {
  std::size_t k = 0;
  for (; k + sweep_lanes <= in; k += sweep_lanes) {
    std::size_t r = 0;
    for (; r + sweep_row_block <= rows; r += sweep_row_block) {
      const double* g0 = g + r * out;
      const double* g1 = g0 + out;
      const double* g2 = g1 + out;
      const double* g3 = g2 + out;
      double* x0 = gx + r * in + k;
      double* x1 = x0 + in;
      double* x2 = x1 + in;
      double* x3 = x2 + in;
      SweepLanes a0 = VANTREL_SWEEP_LOAD(x0), a1 = VANTREL_SWEEP_LOAD(x1), a2 = VANTREL_SWEEP_LOAD(x2),
                 a3 = VANTREL_SWEEP_LOAD(x3);
      if (finite_weights) {
        // 0 x a finite weight adds a zero, as good as adding nothing.
        for (std::size_t j = out; j-- > 0;) {
          const SweepLanes wj = VANTREL_SWEEP_LOAD(wt + j * in + k);
          a0 = a0 + g0[j] * wj;
          a1 = a1 + g1[j] * wj;
          a2 = a2 + g2[j] * wj;
          a3 = a3 + g3[j] * wj;
        }
      } else {
        for (std::size_t j = out; j-- > 0;) {
          const SweepLanes wj = VANTREL_SWEEP_LOAD(wt + j * in + k);
          if (g0[j] != 0.0) a0 = a0 + g0[j] * wj;
          if (g1[j] != 0.0) a1 = a1 + g1[j] * wj;
          if (g2[j] != 0.0) a2 = a2 + g2[j] * wj;
          if (g3[j] != 0.0) a3 = a3 + g3[j] * wj;
        }
      }
      VANTREL_SWEEP_STORE(x0, a0);
      VANTREL_SWEEP_STORE(x1, a1);
      VANTREL_SWEEP_STORE(x2, a2);
      VANTREL_SWEEP_STORE(x3, a3);
    }
    for (; r < rows; ++r) {
      const double* gr = g + r * out;
      double* xr = gx + r * in + k;
      SweepLanes a = VANTREL_SWEEP_LOAD(xr);
      for (std::size_t j = out; j-- > 0;) {
        if (gr[j] != 0.0) a = a + gr[j] * VANTREL_SWEEP_LOAD(wt + j * in + k);
      }
      VANTREL_SWEEP_STORE(xr, a);
    }
  }
  for (; k < in; ++k) {
    for (std::size_t r = 0; r < rows; ++r) {
      double a = gx[r * in + k];
      for (std::size_t j = out; j-- > 0;) {
        const double gj = g[r * out + j];
        if (gj != 0.0) a = a + gj * wt[j * in + k];
      }
      gx[r * in + k] = a;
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
                   std::size_t heads, double* __restrict spread, double* __restrict context) {
  for (std::size_t d = 0; d < h; ++d) context[d] = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    // Each unit's weight for key k, so that one pass runs every unit side by side.
    for (std::size_t j = 0; j < heads; ++j) {
      for (std::size_t d = j * h / heads; d < (j + 1) * h / heads; ++d) spread[d] = weights[j * n + k];
    }
    const double* vk = values + k * h;
    for (std::size_t d = 0; d < h; ++d) context[d] = context[d] + spread[d] * vk[d];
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
