#pragma once

// The forward passes of the mixture-of-experts, high-order, graphon and long-short fusion
// profiles in plain doubles, written out from their definitions operation by operation in the
// order the tape records them, so that their values equal the tape's bit for bit.

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "graph_transformer/gt_fixtures.hpp"
#include "vantrel/geo_st/graph_transformer/encoder.hpp"

namespace vantrel::geo_st::testing {

struct ReferencePass {
  const TrainableGraphTransformerState& s;
  Rows window;
  std::uint64_t origin = 0;
  const CsrAdjacency& graph;
  const std::vector<double>& p = s.parameters;
  GraphTransformerParameterLayout e = state_parameter_layout(s);
  std::size_t n = s.nodes, h = s.hidden, H = s.horizons, T = window.size(), A = s.attention_heads;

  using Vec = std::vector<double>;

  static double floored(double v) { return v > 1e-12 ? v : 1e-12; }
  static double larger(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return a >= b ? a : b;
  }
  static double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

  // Input-major map of x.size() inputs to `width` outputs at `block`.
  Vec affine(std::uint64_t block, const Vec& x, std::size_t width) const {
    Vec out(width);
    for (std::size_t c = 0; c < width; ++c) {
      double acc = p[block + x.size() * width + c];
      for (std::size_t k = 0; k < x.size(); ++k) acc = acc + p[block + k * width + c] * x[k];
      out[c] = acc;
    }
    return out;
  }
  Vec affine(std::uint64_t block, const Vec& x) const { return affine(block, x, h); }

  // One output-major row: x.size() weights, then the bias.
  double row(std::uint64_t start, const Vec& x) const {
    double acc = p[start + x.size()];
    for (std::size_t u = 0; u < x.size(); ++u) acc = acc + p[start + u] * x[u];
    return acc;
  }

  static Vec softmax(const Vec& logits) {
    double top = logits[0];
    for (std::size_t i = 1; i < logits.size(); ++i) top = larger(top, logits[i]);
    Vec ex(logits.size());
    for (std::size_t i = 0; i < logits.size(); ++i) ex[i] = std::exp(logits[i] + -1.0 * top);
    double z = 0.0;
    for (const double v : ex) z = z + v;
    Vec out(logits.size());
    for (std::size_t i = 0; i < logits.size(); ++i) out[i] = ex[i] / floored(z);
    return out;
  }

  // Softmax attention per head slice, scores optionally biased.
  Vec attention(const Vec& q, const Rows& keys, const Rows& values, const Vec* biases = nullptr) const {
    Vec out(h);
    for (std::size_t c = 0; c < A; ++c) {
      const std::size_t lo = c * h / A, hi = (c + 1) * h / A;
      Vec scores(keys.size());
      for (std::size_t r = 0; r < keys.size(); ++r) {
        double acc = 0.0;
        for (std::size_t u = lo; u < hi; ++u) acc = acc + q[u] * keys[r][u];
        scores[r] = biases != nullptr ? acc + (*biases)[r] : acc;
      }
      const Vec w = softmax(scores);
      for (std::size_t u = lo; u < hi; ++u) {
        double acc = 0.0;
        for (std::size_t r = 0; r < keys.size(); ++r) acc = acc + w[r] * values[r][u];
        out[u] = acc;
      }
    }
    return out;
  }

  std::uint64_t long_period() const { return std::max<std::uint64_t>(1, s.periodicity); }
  std::uint64_t short_period() const {
    return std::max<std::uint64_t>(1, s.periodic_short_lag != 0 ? s.periodic_short_lag : s.periodicity);
  }

  // [t][i][u]: the common input embedding.
  std::vector<Rows> embedded() const {
    std::vector<std::size_t> in_degree(n, 0);
    for (const auto j : graph.indices) ++in_degree[j];
    std::vector<Rows> out(T, Rows(n, Vec(h)));
    for (std::size_t t = 0; t < T; ++t) {
      const double r = double(t + 1) / double(T);
      const double step = double(t + 1 + origin);
      const double f3 = std::sin(6.283185307179586 * step / double(short_period()));
      const double f4 = std::sin(6.283185307179586 * step / double(long_period()));
      for (std::size_t i = 0; i < n; ++i) {
        double d = 0.0;
        for (auto k = graph.indptr[i]; k < graph.indptr[i + 1]; ++k) d = d + graph.data[k] * window[t][graph.indices[k]];
        const std::size_t out_degree = graph.indptr[i + 1] - graph.indptr[i];
        for (std::size_t u = 0; u < h; ++u) {
          const double sv = std::sin(p[e[1] + u] * r + p[e[2] + u]);
          const double f[7] = {window[t][i], d, sv, f3, f4, double(in_degree[i]) / double(n), double(out_degree) / double(n)};
          double a = p[e[0] + 7 * h + u];
          for (std::size_t k = 0; k < 7; ++k) a = a + p[e[0] + k * h + u] * f[k];
          a = a + p[e[3] + std::min(n, in_degree[i]) * h + u];
          a = a + p[e[4] + std::min(n, out_degree) * h + u];
          out[t][i][u] = std::tanh(a);
        }
      }
    }
    return out;
  }

  // The common softmax attention of every node's last row over its own rows.
  Rows temporal(const std::vector<Rows>& x) const {
    Rows out(n);
    for (std::size_t i = 0; i < n; ++i) {
      Rows keys, values;
      for (std::size_t t = 0; t < T; ++t) {
        keys.push_back(affine(e[6], x[t][i]));
        values.push_back(affine(e[7], x[t][i]));
      }
      out[i] = attention(affine(e[5], x[T - 1][i]), keys, values);
    }
    return out;
  }

  Vec hop_biases(std::size_t i, const std::vector<std::vector<std::uint64_t>>& hops) const {
    Vec b(n);
    for (std::size_t j = 0; j < n; ++j) b[j] = p[e[11] + std::min<std::uint64_t>(n, hops[i][j])];
    return b;
  }

  // [node][horizon] of the direct head.
  Rows direct_head(const Rows& z) const {
    Rows out(n, Vec(H));
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < H; ++k) out[i][k] = row(e[30] + (h + 1) * k, z[i]);
    }
    return out;
  }
};

struct HeterogeneousReference {
  Rows predictions;
  Rows routing;  // 2 n lists
  Rows z;
};

inline HeterogeneousReference reference_heterogeneous(const ReferencePass& r) {
  const auto hops = graph_hop_distances(r.graph, r.n);
  const std::uint64_t o = r.h * (r.h + 1);
  std::vector<Rows> x = r.embedded();
  std::vector<Rows> to(r.T, Rows(r.n)), so(r.T, Rows(r.n));
  for (std::uint64_t s = 0; s < 3; ++s) {
    for (std::size_t t = 0; t < r.T; ++t) {
      for (std::size_t i = 0; i < r.n; ++i) {
        Rows keys, values;
        for (std::size_t q = 0; q <= t; ++q) {
          keys.push_back(r.affine(r.e[6] + s * o, x[q][i]));
          values.push_back(r.affine(r.e[7] + s * o, x[q][i]));
        }
        to[t][i] = r.attention(r.affine(r.e[5] + s * o, x[t][i]), keys, values);
      }
    }
    for (std::size_t t = 0; t < r.T; ++t) {
      for (std::size_t i = 0; i < r.n; ++i) {
        Rows keys, values;
        for (std::size_t j = 0; j < r.n; ++j) {
          keys.push_back(r.affine(r.e[9] + s * o, to[t][j]));
          values.push_back(r.affine(r.e[10] + s * o, to[t][j]));
        }
        const auto biases = r.hop_biases(i, hops);
        so[t][i] = r.attention(r.affine(r.e[8] + s * o, to[t][i]), keys, values, &biases);
      }
    }
    for (std::size_t t = 0; t < r.T; ++t) {
      for (std::size_t i = 0; i < r.n; ++i) {
        for (std::size_t u = 0; u < r.h; ++u) x[t][i][u] = to[t][i][u] + so[t][i][u];
      }
    }
  }
  HeterogeneousReference out;
  const std::size_t experts = r.s.experts;
  for (std::size_t i = 0; i < r.n; ++i) {
    const auto& ti = to[r.T - 1][i];
    const auto& si = so[r.T - 1][i];
    std::vector<double> z(r.h);
    for (std::size_t u = 0; u < r.h; ++u) z[u] = ti[u] + si[u];
    out.z.push_back(z);
    std::vector<double> lt(experts), ls(experts);
    for (std::size_t k = 0; k < experts; ++k) lt[k] = r.row(r.e[12] + (r.h + 1) * k, ti);
    for (std::size_t k = 0; k < experts; ++k) ls[k] = r.row(r.e[13] + (r.h + 1) * k, si);
    const auto pt = ReferencePass::softmax(lt), ps = ReferencePass::softmax(ls);
    out.routing.push_back(pt);
    out.routing.push_back(ps);
    std::vector<double> forecast(r.H);
    for (std::size_t k = 0; k < r.H; ++k) {
      double at = 0.0, as = 0.0;
      for (std::size_t x_e = 0; x_e < experts; ++x_e) {
        const std::uint64_t row = (r.h + 1) * (x_e * r.H + k);
        at = at + pt[x_e] * r.row(r.e[15] + row, ti);
        as = as + ps[x_e] * r.row(r.e[14] + row, si);
      }
      forecast[k] = 0.5 * (at + as);
    }
    out.predictions.push_back(forecast);
  }
  return out;
}

// ---- normalised linear attention ----

inline std::vector<double> reference_l2(const std::vector<double>& x) {
  double acc = 1e-12;
  for (const double v : x) acc = acc + v * v;
  const double norm = std::sqrt(ReferencePass::floored(acc));
  std::vector<double> out(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) out[k] = x[k] / ReferencePass::floored(norm);
  return out;
}

// (R anchor + sum_r (q^.k^_r) v_r) / (R + q^ . sum_r k^_r), summed as the tape sums.
inline std::vector<double> reference_linear_attention(const std::vector<double>& q, const Rows& keys, const Rows& values,
                                                      const std::vector<double>& anchor) {
  Rows kh;
  for (const auto& k : keys) kh.push_back(reference_l2(k));
  const std::size_t w = kh.empty() ? 0 : kh[0].size();
  std::vector<double> ksum(w);
  Rows kv(w, std::vector<double>(w));
  for (std::size_t a = 0; a < w; ++a) {
    double acc = 0.0;
    for (const auto& k : kh) acc = acc + k[a];
    ksum[a] = acc;
  }
  for (std::size_t a = 0; a < w; ++a) {
    for (std::size_t c = 0; c < w; ++c) {
      double acc = 0.0;
      for (std::size_t r = 0; r < kh.size(); ++r) acc = acc + kh[r][a] * values[r][c];
      kv[a][c] = acc;
    }
  }
  const auto qh = reference_l2(q);
  const double g = double(keys.size());
  double dot = 0.0;
  for (std::size_t a = 0; a < w; ++a) dot = dot + qh[a] * ksum[a];
  const double d = dot + g;
  std::vector<double> out(w);
  for (std::size_t c = 0; c < w; ++c) {
    double acc = g * anchor[c];
    for (std::size_t a = 0; a < w; ++a) acc = acc + qh[a] * kv[a][c];
    out[c] = acc / ReferencePass::floored(d);
  }
  return out;
}

inline std::vector<double> slice(const std::vector<double>& v, std::size_t lo, std::size_t hi) {
  return std::vector<double>(v.begin() + lo, v.begin() + hi);
}

inline Rows reference_high_order(const ReferencePass& r) {
  const std::vector<Rows> x0 = r.embedded();
  const std::uint64_t o = r.h * (r.h + 1);
  Rows temporal(r.n, std::vector<double>(r.h));
  for (std::size_t i = 0; i < r.n; ++i) {
    const auto q = r.affine(r.e[5], x0[r.T - 1][i]);
    Rows keys, values;
    for (std::size_t t = 0; t < r.T; ++t) {
      keys.push_back(r.affine(r.e[6], x0[t][i]));
      values.push_back(r.affine(r.e[7], x0[t][i]));
    }
    for (std::size_t c = 0; c < r.A; ++c) {
      const std::size_t lo = c * r.h / r.A, hi = (c + 1) * r.h / r.A;
      Rows ks, vs;
      for (std::size_t t = 0; t < r.T; ++t) {
        ks.push_back(slice(keys[t], lo, hi));
        vs.push_back(slice(values[t], lo, hi));
      }
      const auto out = reference_linear_attention(slice(q, lo, hi), ks, vs, vs.back());
      std::copy(out.begin(), out.end(), temporal[i].begin() + lo);
    }
  }
  Rows x = x0[r.T - 1], y = x, z = x;
  for (std::size_t order = 0; order < r.s.graph_order; ++order) {
    Rows q(r.n), k(r.n), v(r.n);
    for (std::size_t i = 0; i < r.n; ++i) {
      std::vector<double> u(r.h);
      for (std::size_t a = 0; a < r.h; ++a) u[a] = x[i][a] + temporal[i][a];
      q[i] = r.affine(r.e[5], u);
      k[i] = r.affine(r.e[6], u);
      v[i] = r.affine(r.e[7], u);
    }
    Rows attended(r.n, std::vector<double>(r.h));
    for (std::size_t c = 0; c < r.A; ++c) {
      const std::size_t lo = c * r.h / r.A, hi = (c + 1) * r.h / r.A;
      Rows ks, vs;
      for (std::size_t i = 0; i < r.n; ++i) {
        ks.push_back(slice(k[i], lo, hi));
        vs.push_back(slice(v[i], lo, hi));
      }
      for (std::size_t i = 0; i < r.n; ++i) {
        const auto out = reference_linear_attention(slice(q[i], lo, hi), ks, vs, vs[i]);
        std::copy(out.begin(), out.end(), attended[i].begin() + lo);
      }
    }
    const double weight = order == 0 ? 1.0 : order == 1 ? 0.01 : 0.001;
    for (std::size_t i = 0; i < r.n; ++i) {
      const auto m = r.affine(r.e[19] + order * o, y[i]);
      for (std::size_t u = 0; u < r.h; ++u) z[i][u] = z[i][u] + weight * (attended[i][u] * m[u]);
    }
    y = attended;
    Rows next(r.n, std::vector<double>(r.h, 0.0));
    for (std::size_t i = 0; i < r.n; ++i) {
      for (auto edge = r.graph.indptr[i]; edge < r.graph.indptr[i + 1]; ++edge) {
        for (std::size_t u = 0; u < r.h; ++u) next[i][u] = next[i][u] + r.graph.data[edge] * x[r.graph.indices[edge]][u];
      }
    }
    x = next;
  }
  return r.direct_head(z);
}

// ---- graphon mixture ----

inline double reference_graphon_noise(std::uint64_t e, std::uint64_t i, std::uint64_t j, std::uint64_t u,
                                      std::uint64_t steps) {
  const std::uint64_t s0 = (e * 0x9e3779b97f4a7c15ULL) ^ steps;
  const std::uint64_t s1 = (j * 0x94d049bb133111ebULL) ^ s0;
  const std::uint64_t x = s1 ^ (u * 0xd6e8fd506a6a5a93ULL) ^ (i * 0xbf58476d1ce4e5b9ULL);
  std::uint64_t z = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  const double uniform = (double((z ^ (z >> 31)) >> 11) + 0.5) * 0x1p-53;
  return std::log(uniform / (1.0 - uniform));
}

inline Rows reference_graphon(const ReferencePass& r, std::optional<std::uint64_t> held_out = std::nullopt) {
  const auto hops = graph_hop_distances(r.graph, r.n);
  const Rows temporal = r.temporal(r.embedded());
  Rows keys, values;
  for (std::size_t j = 0; j < r.n; ++j) {
    keys.push_back(r.affine(r.e[9], temporal[j]));
    values.push_back(r.affine(r.e[10], temporal[j]));
  }
  Rows spatial(r.n);
  for (std::size_t i = 0; i < r.n; ++i) {
    const auto biases = r.hop_biases(i, hops);
    spatial[i] = r.attention(r.affine(r.e[8], temporal[i]), keys, values, &biases);
  }
  const std::size_t experts = r.s.experts;
  Rows out(r.n, std::vector<double>(r.H));
  for (std::size_t i = 0; i < r.n; ++i) {
    Rows inputs(experts, std::vector<double>(r.h));
    for (std::size_t x = 0; x < experts; ++x) {
      std::vector<double> m(r.h, 0.0);
      for (std::size_t j = 0; j < r.n; ++j) {
        for (std::size_t u = 0; u < r.h; ++u) {
          const double a = r.p[r.e[28] + x * r.n + i] * r.p[r.e[28] + x * r.n + j] + r.p[r.e[29] + x * r.h + u] +
                           temporal[i][u];
          const double g = reference_graphon_noise(x, i, j, u, r.s.steps);
          const double w = ReferencePass::sigmoid(2.0 * (a + g));
          m[u] = m[u] + w * spatial[j][u];
        }
      }
      for (std::size_t u = 0; u < r.h; ++u) inputs[x][u] = temporal[i][u] + m[u];
    }
    std::vector<double> logits(experts);
    for (std::size_t x = 0; x < experts; ++x) {
      logits[x] = r.row(r.e[12] + (r.h + 1) * x, inputs[x]);
      if (held_out == x) logits[x] = logits[x] + -30.0;
    }
    const auto gate = ReferencePass::softmax(logits);
    for (std::size_t k = 0; k < r.H; ++k) {
      double acc = 0.0;
      for (std::size_t x = 0; x < experts; ++x) acc = acc + gate[x] * r.row(r.e[15] + (r.h + 1) * (x * r.H + k), inputs[x]);
      out[i][k] = acc;
    }
  }
  return out;
}

}  // namespace vantrel::geo_st::testing
