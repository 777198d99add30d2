#include "graph_transformer/encoder_kernels.hpp"

#include <cmath>
#include <limits>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VANTREL_ENCODER_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define VANTREL_ENCODER_CLONES
#endif

namespace vantrel::geo_st {

// Rows are taken four at a time: four independent accumulations interleave, each still adding
// its terms in input order.
constexpr std::size_t row_block = 4;

VANTREL_ENCODER_CLONES
void encoder_dense(const double* __restrict x, std::size_t count, std::size_t in, const double* __restrict w,
                   const double* __restrict b, std::size_t out, double* __restrict y) {
  std::size_t r = 0;
  for (; r + row_block <= count; r += row_block) {
    double* acc = y + r * out;
    for (std::size_t q = 0; q < row_block; ++q) {
      for (std::size_t o = 0; o < out; ++o) acc[q * out + o] = b[o];
    }
    for (std::size_t k = 0; k < in; ++k) {
      const double* wk = w + k * out;
      for (std::size_t q = 0; q < row_block; ++q) {
        const double v = x[(r + q) * in + k];
        double* a = acc + q * out;
        for (std::size_t o = 0; o < out; ++o) a[o] += v * wk[o];
      }
    }
  }
  for (; r < count; ++r) {
    const double* row = x + r * in;
    double* acc = y + r * out;
    for (std::size_t o = 0; o < out; ++o) acc[o] = b[o];
    for (std::size_t k = 0; k < in; ++k) {
      const double v = row[k];
      const double* wk = w + k * out;
      for (std::size_t o = 0; o < out; ++o) acc[o] += v * wk[o];
    }
  }
}

VANTREL_ENCODER_CLONES
void encoder_head_attention(const double* __restrict queries_t, const double* __restrict keys,
                            const double* __restrict values, std::size_t k, std::size_t stride, std::size_t lo,
                            std::size_t hi, double scale, double* __restrict scratch, double* __restrict context) {
  // scratch[j][i]: the score of query i against key j, then its weight.
  for (std::size_t j = 0; j < k; ++j) {
    double* column = scratch + j * k;
    for (std::size_t i = 0; i < k; ++i) column[i] = 0.0;
    for (std::size_t u = lo; u < hi; ++u) {
      const double key = keys[j * stride + u];
      const double* q = queries_t + u * k;
      for (std::size_t i = 0; i < k; ++i) column[i] += q[i] * key;
    }
  }
  std::vector<double> top(k, -std::numeric_limits<double>::infinity());
  for (std::size_t j = 0; j < k; ++j) {
    const double* column = scratch + j * k;
    for (std::size_t i = 0; i < k; ++i) top[i] = column[i] > top[i] ? column[i] : top[i];
  }
  std::vector<double> shift(k), sum(k, 0.0);
  for (std::size_t i = 0; i < k; ++i) shift[i] = scale * top[i];
  for (std::size_t j = 0; j < k; ++j) {
    double* column = scratch + j * k;
    for (std::size_t i = 0; i < k; ++i) column[i] = std::exp(scale * column[i] - shift[i]);
    for (std::size_t i = 0; i < k; ++i) sum[i] += column[i];
  }
  for (std::size_t i = 0; i < k; ++i) sum[i] = sum[i] > 1e-12 ? sum[i] : 1e-12;
  for (std::size_t j = 0; j < k; ++j) {
    double* column = scratch + j * k;
    for (std::size_t i = 0; i < k; ++i) column[i] /= sum[i];
  }
  std::vector<double> acc(k);
  for (std::size_t u = lo; u < hi; ++u) {
    for (std::size_t i = 0; i < k; ++i) acc[i] = 0.0;
    for (std::size_t j = 0; j < k; ++j) {
      const double value = values[j * stride + u];
      const double* weights = scratch + j * k;
      for (std::size_t i = 0; i < k; ++i) acc[i] += weights[i] * value;
    }
    for (std::size_t i = 0; i < k; ++i) context[i * stride + u] = acc[i];
  }
}

}  // namespace vantrel::geo_st
