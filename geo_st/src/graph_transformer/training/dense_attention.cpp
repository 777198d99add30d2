#include "graph_transformer/training/dense_attention.hpp"

#include <algorithm>
#include <cmath>

#include "graph_transformer/training/dense_parallel.hpp"
#include "graph_transformer/training/dense_window.hpp"
#include "graph_transformer/training/sweep_kernels.hpp"
#include "vantrel/geo_st/graph_transformer/tape.hpp"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VANTREL_DENSE_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define VANTREL_DENSE_CLONES
#endif

namespace vantrel::geo_st {

double tape_softmax_values(const double* logits, std::size_t count, double* exps, double* weights) {
  double top = logits[0];
  for (std::size_t k = 1; k < count; ++k) top = tape_larger(top, logits[k]);
  const double shift = -1.0 * top;
  for (std::size_t k = 0; k < count; ++k) exps[k] = std::exp(logits[k] + shift);
  double total = 0.0;
  for (std::size_t k = 0; k < count; ++k) total = total + exps[k];
  const double f = tape_floor(total);
  for (std::size_t k = 0; k < count; ++k) weights[k] = exps[k] / f;
  return f;
}

void tape_softmax_reverse(const double* weight_adjoint, std::size_t count, const double* exps, double f,
                          double* logit_adjoint) {
  double total = 0.0;
  for (std::size_t k = count; k-- > 0;) total = total - (weight_adjoint[k] * exps[k]) / (f * f);
  for (std::size_t k = 0; k < count; ++k) logit_adjoint[k] = (weight_adjoint[k] / f + total) * exps[k];
}

void AttentionScratch::shape(std::size_t h, std::size_t heads, std::size_t count) {
  weights.resize(heads * count);
  spread.resize(h);
  unit_head = unit_heads(h, heads);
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
    totals[c] = tape_softmax_values(s, count, s, w);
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
    // The softmax, back to the scores.
    tape_softmax_reverse(a, count, e, f, a);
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

namespace {

// One head's scores, softmax and weights for every query.
VANTREL_DENSE_CLONES
void batch_head(const double* __restrict query_t, const double* __restrict keys, const double* __restrict bias_t,
                std::size_t q, std::size_t count, std::size_t h, std::size_t lo, std::size_t hi, double* __restrict e,
                double* __restrict weights, double* __restrict totals, double* __restrict top) {
  for (std::size_t r = 0; r < count; ++r) {
    double* s = e + r * q;
    for (std::size_t i = 0; i < q; ++i) s[i] = 0.0;
    for (std::size_t u = lo; u < hi; ++u) {
      const double k = keys[r * h + u];
      const double* qt = query_t + u * q;
      for (std::size_t i = 0; i < q; ++i) s[i] = s[i] + qt[i] * k;
    }
    if (bias_t != nullptr) {
      const double* b = bias_t + r * q;
      for (std::size_t i = 0; i < q; ++i) s[i] = s[i] + b[i];
    }
  }
  // The running maximum over the keys; every score is finite wherever the result is used.
  for (std::size_t i = 0; i < q; ++i) top[i] = e[i];
  for (std::size_t r = 1; r < count; ++r) {
    const double* s = e + r * q;
    for (std::size_t i = 0; i < q; ++i) top[i] = top[i] >= s[i] ? top[i] : s[i];
  }
  for (std::size_t i = 0; i < q; ++i) top[i] = -1.0 * top[i];
  for (std::size_t r = 0; r < count; ++r) {
    double* s = e + r * q;
    for (std::size_t i = 0; i < q; ++i) s[i] = std::exp(s[i] + top[i]);
  }
  for (std::size_t i = 0; i < q; ++i) totals[i] = 0.0;
  for (std::size_t r = 0; r < count; ++r) {
    const double* s = e + r * q;
    for (std::size_t i = 0; i < q; ++i) totals[i] = totals[i] + s[i];
  }
  for (std::size_t i = 0; i < q; ++i) totals[i] = tape_floor(totals[i]);
  for (std::size_t r = 0; r < count; ++r) {
    const double* s = e + r * q;
    double* w = weights + r * q;
    for (std::size_t i = 0; i < q; ++i) w[i] = s[i] / totals[i];
  }
}

// One output unit of every query: 0 + the keys' weights times their values, keys in order.
VANTREL_DENSE_CLONES
void batch_mix(const double* __restrict weights, const double* __restrict values, std::size_t q, std::size_t count,
               std::size_t h, std::size_t d, double* __restrict out) {
  for (std::size_t i = 0; i < q; ++i) out[i] = 0.0;
  for (std::size_t r = 0; r < count; ++r) {
    const double v = values[r * h + d];
    const double* w = weights + r * q;
    for (std::size_t i = 0; i < q; ++i) out[i] = out[i] + w[i] * v;
  }
}

// One head's reverse up to its scores: the weights' adjoints (units last first), the divisions by
// the total (keys last first), the exponentials; then the scores' adjoints and the weights, both
// query-major for the sums along the queries.
VANTREL_DENSE_CLONES
void batch_head_reverse(const double* __restrict g_t, const double* __restrict values, const double* __restrict e,
                        const double* __restrict weights, const double* __restrict totals, std::size_t q,
                        std::size_t count, std::size_t h, std::size_t lo, std::size_t hi, double* __restrict a,
                        double* __restrict total, double* __restrict score_adjoint,
                        double* __restrict weights_by_query) {
  for (std::size_t r = 0; r < count; ++r) {
    double* ar = a + r * q;
    for (std::size_t i = 0; i < q; ++i) ar[i] = 0.0;
    for (std::size_t u = hi; u-- > lo;) {
      const double v = values[r * h + u];
      const double* g = g_t + u * q;
      for (std::size_t i = 0; i < q; ++i) ar[i] = ar[i] + g[i] * v;
    }
  }
  double* square = total + q;
  for (std::size_t i = 0; i < q; ++i) {
    total[i] = 0.0;
    square[i] = totals[i] * totals[i];
  }
  for (std::size_t r = count; r-- > 0;) {
    const double* ar = a + r * q;
    const double* s = e + r * q;
    for (std::size_t i = 0; i < q; ++i) total[i] = total[i] - (ar[i] * s[i]) / square[i];
  }
  for (std::size_t r = 0; r < count; ++r) {
    double* ar = a + r * q;
    const double* s = e + r * q;
    for (std::size_t i = 0; i < q; ++i) ar[i] = (ar[i] / totals[i] + total[i]) * s[i];
  }
  transpose_into(a, count, q, count, score_adjoint);
  transpose_into(weights, count, q, count, weights_by_query);
}

// One unit's adjoints: the query's (keys last first), the keys' and the values' (queries last first).
VANTREL_DENSE_CLONES
void batch_unit_reverse(const double* __restrict a, const double* __restrict score_adjoint,
                        const double* __restrict weights_by_query, const double* __restrict g,
                        const double* __restrict query, const double* __restrict keys, std::size_t q,
                        std::size_t count, std::size_t h, std::size_t u, double* __restrict query_adjoint,
                        double* __restrict keys_adjoint, double* __restrict values_adjoint) {
  for (std::size_t i = 0; i < q; ++i) query_adjoint[i] = 0.0;
  for (std::size_t r = count; r-- > 0;) {
    const double k = keys[r * h + u];
    const double* ar = a + r * q;
    for (std::size_t i = 0; i < q; ++i) query_adjoint[i] = query_adjoint[i] + ar[i] * k;
  }
  for (std::size_t r = 0; r < count; ++r) keys_adjoint[r] = values_adjoint[r] = 0.0;
  for (std::size_t i = q; i-- > 0;) {
    const double qu = query[i * h + u];
    const double gu = g[i * h + u];
    const double* ds = score_adjoint + i * count;
    const double* w = weights_by_query + i * count;
    for (std::size_t r = 0; r < count; ++r) {
      keys_adjoint[r] = keys_adjoint[r] + ds[r] * qu;
      values_adjoint[r] = values_adjoint[r] + gu * w[r];
    }
  }
}

}  // namespace

void batch_attention(const double* query_t, const double* keys, const double* values, const double* bias_t,
                     std::size_t queries, std::size_t count, std::size_t h, std::size_t heads, BatchAttention& record,
                     double* out_t) {
  record.queries = queries;
  record.keys = count;
  const std::size_t block = count * queries;
  record.exps.resize(heads * block);
  record.weights.resize(heads * block);
  record.totals.resize(heads * queries);
  const std::size_t head_work = 8 * queries * count * std::max<std::size_t>(1, h / heads);
  dense_for(heads, dense_grain(head_work), [&](std::size_t first, std::size_t last) {
    DenseVector top(queries);
    for (std::size_t c = first; c < last; ++c) {
      const std::size_t lo = slice_begin(c, h, heads), hi = slice_end(c, h, heads);
      if (lo == hi) {
        // A head without units reaches no output.
        std::fill_n(&record.exps[c * block], block, 0.0);
        std::fill_n(&record.weights[c * block], block, 0.0);
        std::fill_n(&record.totals[c * queries], queries, 1.0);
        continue;
      }
      batch_head(query_t, keys, bias_t, queries, count, h, lo, hi, &record.exps[c * block], &record.weights[c * block],
                 &record.totals[c * queries], top.data());
    }
  });
  const std::vector<std::size_t> unit_head = unit_heads(h, heads);
  dense_for(h, dense_grain(2 * queries * count), [&](std::size_t first, std::size_t last) {
    for (std::size_t d = first; d < last; ++d) {
      batch_mix(&record.weights[unit_head[d] * block], values, queries, count, h, d, out_t + d * queries);
    }
  });
}

void batch_attention_reverse(const double* g_t, const double* g, const double* query, const double* keys,
                             const double* values, std::size_t h, std::size_t heads, const BatchAttention& record,
                             double* query_adjoint_t, double* keys_adjoint_t, double* values_adjoint_t,
                             double* score_adjoint) {
  const std::size_t queries = record.queries, count = record.keys;
  const std::size_t block = count * queries;
  DenseScratch a(heads * block), weights_by_query(heads * block);
  const std::size_t head_work = 8 * queries * count * std::max<std::size_t>(1, h / heads);
  dense_for(heads, dense_grain(head_work), [&](std::size_t first, std::size_t last) {
    DenseVector total(2 * queries);
    for (std::size_t c = first; c < last; ++c) {
      const std::size_t lo = slice_begin(c, h, heads), hi = slice_end(c, h, heads);
      if (lo == hi) {
        std::fill(score_adjoint + c * block, score_adjoint + (c + 1) * block, 0.0);
        continue;
      }
      batch_head_reverse(g_t, values, &record.exps[c * block], &record.weights[c * block], &record.totals[c * queries],
                         queries, count, h, lo, hi, &a[c * block], total.data(), score_adjoint + c * block,
                         &weights_by_query[c * block]);
    }
  });
  const std::vector<std::size_t> unit_head = unit_heads(h, heads);
  dense_for(h, dense_grain(6 * queries * count), [&](std::size_t first, std::size_t last) {
    for (std::size_t u = first; u < last; ++u) {
      const std::size_t c = unit_head[u];
      batch_unit_reverse(&a[c * block], score_adjoint + c * block, &weights_by_query[c * block], g, query, keys, queries,
                         count, h, u, query_adjoint_t + u * queries, keys_adjoint_t + u * count,
                         values_adjoint_t + u * count);
    }
  });
}

VANTREL_DENSE_CLONES
void dense_parameters_range(const double* __restrict x, std::size_t rows, std::size_t in, std::size_t out,
                            const double* __restrict g, std::size_t first, std::size_t last, bool biases,
                            double* __restrict w_adjoint) {
  if (biases) {
    double* b = w_adjoint + in * out;
    for (std::size_t r = rows; r-- > 0;) {
      const double* gr = g + r * out;
      for (std::size_t j = 0; j < out; ++j) b[j] = b[j] + gr[j];
    }
  }
  std::size_t k = first;
  for (; k + 4 <= last; k += 4) {
    double* row0 = w_adjoint + k * out;
    double* row1 = row0 + out;
    double* row2 = row1 + out;
    double* row3 = row2 + out;
    for (std::size_t r = rows; r-- > 0;) {
      const double* gr = g + r * out;
      const double* xr = x + r * in + k;
      for (std::size_t j = 0; j < out; ++j) {
        row0[j] = row0[j] + gr[j] * xr[0];
        row1[j] = row1[j] + gr[j] * xr[1];
        row2[j] = row2[j] + gr[j] * xr[2];
        row3[j] = row3[j] + gr[j] * xr[3];
      }
    }
  }
  for (; k < last; ++k) {
    double* row = w_adjoint + k * out;
    for (std::size_t r = rows; r-- > 0;) {
      const double* gr = g + r * out;
      const double xk = x[r * in + k];
      for (std::size_t j = 0; j < out; ++j) row[j] = row[j] + gr[j] * xk;
    }
  }
}

VANTREL_DENSE_CLONES
bool finite_values(const double* __restrict values, std::size_t count) {
  // Whole blocks at a time, without a branch per value.
  constexpr std::size_t block = 1024;
  for (std::size_t first = 0; first < count; first += block) {
    const std::size_t last = first + block < count ? first + block : count;
    long bad = 0;
    for (std::size_t k = first; k < last; ++k) bad |= !(std::fabs(values[k]) <= 1.7976931348623157e308);
    if (bad != 0) return false;
  }
  return true;
}

namespace {

// out[c][r] = in[r][c] for an r x c block; tiles of 16 x 16 keep both sides in the first-level cache.
void transpose_tiled(const double* in, std::size_t in_stride, std::size_t rows, std::size_t cols, double* out,
                     std::size_t out_stride) {
  constexpr std::size_t tile = 16;
  for (std::size_t r0 = 0; r0 < rows; r0 += tile) {
    const std::size_t r1 = std::min(rows, r0 + tile);
    for (std::size_t c0 = 0; c0 < cols; c0 += tile) {
      const std::size_t c1 = std::min(cols, c0 + tile);
      for (std::size_t r = r0; r < r1; ++r) {
        for (std::size_t c = c0; c < c1; ++c) out[c * out_stride + r] = in[r * in_stride + c];
      }
    }
  }
}

}  // namespace

void transpose_into(const double* rows, std::size_t count, std::size_t width, std::size_t stride, double* columns) {
  transpose_tiled(rows, width, count, width, columns, stride);
}

void transpose_back(const double* columns, std::size_t count, std::size_t width, std::size_t stride, double* rows) {
  transpose_tiled(columns, stride, width, count, rows, width);
}

}  // namespace vantrel::geo_st
