#include "graph_transformer/training/dense_linear_attention.hpp"

#include <cmath>

#include "vantrel/geo_st/graph_transformer/tape.hpp"

namespace vantrel::geo_st {

namespace {

// x / sqrt(1e-12 + sum of squares), the sum folded in order; returns the square root's value.
double l2_normalize(const double* x, std::size_t width, double* out) {
  double acc = 1e-12;
  for (std::size_t k = 0; k < width; ++k) acc = acc + x[k] * x[k];
  const double norm = std::sqrt(tape_floor(acc));
  const double d = tape_floor(norm);
  for (std::size_t k = 0; k < width; ++k) out[k] = x[k] / d;
  return norm;
}

// Adds the normalisation's reverse to x_adjoint: the divisions last unit first, then the square
// root, then each square's two uses of its unit.
void l2_normalize_reverse(const double* x, std::size_t width, double norm, const double* out_adjoint,
                          double* x_adjoint) {
  const double d = tape_floor(norm);
  double norm_adjoint = 0.0;
  for (std::size_t k = width; k-- > 0;) {
    x_adjoint[k] = x_adjoint[k] + out_adjoint[k] / d;
    norm_adjoint = norm_adjoint - (out_adjoint[k] * x[k]) / (d * d);
  }
  const double squares = norm_adjoint / (2.0 * (norm > 1e-12 ? norm : 1e-12));
  for (std::size_t k = width; k-- > 0;) {
    x_adjoint[k] = x_adjoint[k] + squares * x[k];
    x_adjoint[k] = x_adjoint[k] + squares * x[k];
  }
}

}  // namespace

void linear_attention_state(const double* keys, const double* values, std::size_t count, std::size_t stride,
                            std::size_t width, LinearAttentionRecord& s) {
  s.count = count;
  s.width = width;
  s.normalized.resize(count * width);
  s.norms.resize(count);
  for (std::size_t r = 0; r < count; ++r) s.norms[r] = l2_normalize(keys + r * stride, width, &s.normalized[r * width]);
  s.ksum.assign(width, 0.0);
  for (std::size_t r = 0; r < count; ++r) {
    for (std::size_t a = 0; a < width; ++a) s.ksum[a] = s.ksum[a] + s.normalized[r * width + a];
  }
  s.kv.assign(width * width, 0.0);
  for (std::size_t r = 0; r < count; ++r) {
    const double* v = values + r * stride;
    for (std::size_t a = 0; a < width; ++a) {
      const double k = s.normalized[r * width + a];
      double* kv = &s.kv[a * width];
      for (std::size_t c = 0; c < width; ++c) kv[c] = kv[c] + k * v[c];
    }
  }
}

void linear_attention_readout(const double* query, const LinearAttentionRecord& s, const double* anchor,
                              LinearReadoutRecord& readout, double* out) {
  const std::size_t w = s.width;
  readout.normalized.resize(w);
  readout.numerators.resize(w);
  readout.norm = l2_normalize(query, w, readout.normalized.data());
  const double* q = readout.normalized.data();
  const double count = static_cast<double>(s.count);
  double dot = 0.0;
  for (std::size_t a = 0; a < w; ++a) dot = dot + q[a] * s.ksum[a];
  readout.denominator = dot + count;
  const double d = tape_floor(readout.denominator);
  for (std::size_t c = 0; c < w; ++c) {
    double acc = count * anchor[c];
    for (std::size_t a = 0; a < w; ++a) acc = acc + q[a] * s.kv[a * w + c];
    readout.numerators[c] = acc;
    out[c] = acc / d;
  }
}

void linear_attention_readout_reverse(const double* g, const double* query, const LinearAttentionRecord& s,
                                      const LinearReadoutRecord& readout, double* query_adjoint, double* kv_adjoint,
                                      double* ksum_adjoint, double* anchor_adjoint) {
  const std::size_t w = s.width;
  const double* q = readout.normalized.data();
  const double count = static_cast<double>(s.count);
  const double d = tape_floor(readout.denominator);
  DenseVector q_adjoint(w, 0.0);
  double denominator_adjoint = 0.0;
  for (std::size_t c = w; c-- > 0;) {
    const double numerator_adjoint = g[c] / d;
    denominator_adjoint = denominator_adjoint - (g[c] * readout.numerators[c]) / (d * d);
    for (std::size_t a = w; a-- > 0;) {
      q_adjoint[a] = q_adjoint[a] + numerator_adjoint * s.kv[a * w + c];
      kv_adjoint[a * w + c] = kv_adjoint[a * w + c] + numerator_adjoint * q[a];
    }
    anchor_adjoint[c] = anchor_adjoint[c] + numerator_adjoint * count;
  }
  for (std::size_t a = w; a-- > 0;) {
    q_adjoint[a] = q_adjoint[a] + denominator_adjoint * s.ksum[a];
    ksum_adjoint[a] = ksum_adjoint[a] + denominator_adjoint * q[a];
  }
  for (std::size_t k = 0; k < w; ++k) query_adjoint[k] = 0.0;
  l2_normalize_reverse(query, w, readout.norm, q_adjoint.data(), query_adjoint);
}

void linear_attention_state_reverse(const double* keys, const double* values, std::size_t stride,
                                    const LinearAttentionRecord& s, const double* kv_adjoint,
                                    const double* ksum_adjoint, double* keys_adjoint, double* values_adjoint) {
  const std::size_t w = s.width;
  const std::size_t count = s.count;
  DenseVector normalized_adjoint(count * w, 0.0);
  for (std::size_t a = w; a-- > 0;) {
    for (std::size_t c = w; c-- > 0;) {
      const double g = kv_adjoint[a * w + c];
      for (std::size_t r = count; r-- > 0;) {
        normalized_adjoint[r * w + a] = normalized_adjoint[r * w + a] + g * values[r * stride + c];
        values_adjoint[r * stride + c] = values_adjoint[r * stride + c] + g * s.normalized[r * w + a];
      }
    }
  }
  for (std::size_t r = 0; r < count; ++r) {
    for (std::size_t a = 0; a < w; ++a) normalized_adjoint[r * w + a] = normalized_adjoint[r * w + a] + ksum_adjoint[a];
  }
  for (std::size_t r = count; r-- > 0;) {
    l2_normalize_reverse(keys + r * stride, w, s.norms[r], &normalized_adjoint[r * w], keys_adjoint + r * stride);
  }
}

}  // namespace vantrel::geo_st
