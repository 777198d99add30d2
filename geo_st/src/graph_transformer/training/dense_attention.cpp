#include "graph_transformer/training/dense_attention.hpp"

#include <cmath>

#include "graph_transformer/training/dense_window.hpp"
#include "graph_transformer/training/sweep_kernels.hpp"
#include "vantrel/geo_st/graph_transformer/tape.hpp"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VANTREL_DENSE_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define VANTREL_DENSE_CLONES
#endif

namespace vantrel::geo_st {

void AttentionScratch::shape(std::size_t h, std::size_t heads, std::size_t count) {
  weights.resize(heads * count);
  spread.resize(h);
  unit_head.resize(h);
  for (std::size_t c = 0; c < heads; ++c) {
    for (std::size_t d = slice_begin(c, h, heads); d < slice_end(c, h, heads); ++d) unit_head[d] = c;
  }
}

VANTREL_DENSE_CLONES
void tape_attention(const double* __restrict query, const AttentionRows& rows, std::size_t h, std::size_t heads,
                    const double* __restrict biases, double* __restrict exps, double* __restrict totals,
                    double* __restrict out, AttentionScratch& scratch) {
  const std::size_t count = rows.count;
  double* weights = scratch.weights.data();
  for (std::size_t c = 0; c < heads; ++c) {
    const std::size_t lo = slice_begin(c, h, heads);
    const std::size_t hi = slice_end(c, h, heads);
    double* s = exps + c * count;
    double* w = weights + c * count;
    if (lo == hi) {
      // A slice without units: its softmax reaches no output.
      for (std::size_t r = 0; r < count; ++r) s[r] = w[r] = 0.0;
      totals[c] = 1.0;
      continue;
    }
    for (std::size_t r = 0; r < count; ++r) s[r] = 0.0;
    for (std::size_t u = lo; u < hi; ++u) {
      const double q = query[u];
      const double* k = rows.keys_t + u * rows.stride;
      for (std::size_t r = 0; r < count; ++r) s[r] = s[r] + q * k[r];
    }
    if (biases != nullptr) {
      for (std::size_t r = 0; r < count; ++r) s[r] = s[r] + biases[r];
    }
    double top = s[0];
    for (std::size_t r = 1; r < count; ++r) top = tape_larger(top, s[r]);
    const double shift = -1.0 * top;
    for (std::size_t r = 0; r < count; ++r) s[r] = std::exp(s[r] + shift);
    double total = 0.0;
    for (std::size_t r = 0; r < count; ++r) total = total + s[r];
    const double f = tape_floor(total);
    totals[c] = f;
    for (std::size_t r = 0; r < count; ++r) w[r] = s[r] / f;
  }
  sweep_context(weights, rows.values, count, h, heads, scratch.spread.data(), out);
}

VANTREL_DENSE_CLONES
void tape_attention_reverse(const double* __restrict g, const double* __restrict query, const AttentionRows& rows,
                            std::size_t h, std::size_t heads, const double* __restrict exps,
                            const double* __restrict totals, double* __restrict query_adjoint,
                            double* __restrict keys_t_adjoint, double* __restrict values_t_adjoint,
                            double* __restrict score_adjoint, AttentionScratch& scratch) {
  const std::size_t count = rows.count;
  const std::size_t stride = rows.stride;
  double* weights = scratch.weights.data();
  for (std::size_t c = heads; c-- > 0;) {
    const std::size_t lo = slice_begin(c, h, heads);
    const std::size_t hi = slice_end(c, h, heads);
    double* a = score_adjoint + c * count;
    if (lo == hi) {
      for (std::size_t r = 0; r < count; ++r) a[r] = 0.0;
      continue;
    }
    const double* e = exps + c * count;
    const double f = totals[c];
    double* w = weights + c * count;
    for (std::size_t r = 0; r < count; ++r) w[r] = e[r] / f;
    // The weighted sums, last unit first: the weights' adjoints and the values'.
    for (std::size_t r = 0; r < count; ++r) a[r] = 0.0;
    for (std::size_t u = hi; u-- > lo;) {
      const double gu = g[u];
      const double* v = rows.values_t + u * stride;
      double* va = values_t_adjoint + u * stride;
      for (std::size_t r = 0; r < count; ++r) {
        a[r] = a[r] + gu * v[r];
        va[r] = va[r] + gu * w[r];
      }
    }
    // The divisions by the total, last key first, then the total's adjoint reaching every
    // exponential, then the exponentials.
    double total = 0.0;
    for (std::size_t r = count; r-- > 0;) total = total - (a[r] * e[r]) / (f * f);
    for (std::size_t r = 0; r < count; ++r) a[r] = (a[r] / f + total) * e[r];
  }
  // The dot products: keys' adjoints per unit along the keys; the query's last key first.
  for (std::size_t d = 0; d < h; ++d) {
    const double q = query[d];
    const double* a = score_adjoint + scratch.unit_head[d] * count;
    double* ka = keys_t_adjoint + d * stride;
    for (std::size_t r = 0; r < count; ++r) ka[r] = ka[r] + a[r] * q;
  }
  double* spread = scratch.spread.data();
  for (std::size_t d = 0; d < h; ++d) query_adjoint[d] = 0.0;
  for (std::size_t r = count; r-- > 0;) {
    for (std::size_t d = 0; d < h; ++d) spread[d] = score_adjoint[scratch.unit_head[d] * count + r];
    const double* k = rows.keys + r * h;
    for (std::size_t d = 0; d < h; ++d) query_adjoint[d] = query_adjoint[d] + spread[d] * k[d];
  }
}

void transpose_into(const double* rows, std::size_t count, std::size_t width, std::size_t stride, double* columns) {
  for (std::size_t r = 0; r < count; ++r) {
    for (std::size_t d = 0; d < width; ++d) columns[d * stride + r] = rows[r * width + d];
  }
}

void transpose_back(const double* columns, std::size_t count, std::size_t width, std::size_t stride, double* rows) {
  for (std::size_t r = 0; r < count; ++r) {
    for (std::size_t d = 0; d < width; ++d) rows[r * width + d] = columns[d * stride + r];
  }
}

}  // namespace vantrel::geo_st
