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

// ---- long-short fusion ----

struct FusionInputs {
  const FrozenPatchEncoding& encoding;
  const Rows* phases = nullptr;
  bool training = false;
};

inline double reference_dropout(double x, std::uint64_t seed, std::uint64_t element, bool training) {
  if (!training) return x;
  std::uint64_t hash = seed ^ (element * 0x9e3779b97f4a7c15ULL);
  hash ^= hash << 13;
  hash ^= hash >> 7;
  hash ^= hash << 17;
  return hash % 10000 < 3000 ? 0.0 : x * (1.0 / (1.0 - 0.3));
}

// Per node, (neighbour, weight) pairs.
using ReferenceSupport = std::vector<std::vector<std::pair<std::size_t, double>>>;

inline ReferenceSupport reference_support(const CsrAdjacency& g, std::size_t n) {
  ReferenceSupport out(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (auto k = g.indptr[i]; k < g.indptr[i + 1]; ++k) out[i].emplace_back(g.indices[k], g.data[k]);
  }
  return out;
}

inline Rows reference_apply(const ReferenceSupport& a, const Rows& v) {
  Rows out(a.size(), std::vector<double>(v[0].size()));
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t u = 0; u < v[0].size(); ++u) {
      double acc = 0.0;
      for (const auto& [j, w] : a[i]) acc = acc + w * v[j][u];
      out[i][u] = acc;
    }
  }
  return out;
}

inline Rows reference_fusion(const ReferencePass& r, const FusionInputs& in) {
  using Vec = std::vector<double>;
  const std::size_t n = r.n, h = r.h;
  const std::uint64_t K = in.encoding.patches;
  const std::uint64_t L = std::max<std::uint64_t>(1, r.s.periodicity / 24);
  auto enc = [&](std::uint64_t p, std::size_t i) {
    Vec v(h);
    for (std::size_t u = 0; u < h; ++u) v[u] = in.encoding.at(p, i, u);
    return v;
  };
  const auto relu = [](double x) { return ReferencePass::larger(x, 0.0); };
  const ReferenceSupport a1 = reference_support(r.graph, n);
  const ReferenceSupport a2 =
      reference_support(row_normalize_adjacency(reverse_normalized_adjacency(r.graph, n)), n);
  auto adaptive = [&](std::uint64_t rows, std::uint64_t cols) {
    ReferenceSupport out(n);
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<std::size_t> list;
      for (auto k = r.graph.indptr[i]; k < r.graph.indptr[i + 1]; ++k) list.push_back(r.graph.indices[k]);
      if (std::find(list.begin(), list.end(), i) == list.end()) list.push_back(i);
      Vec logits;
      for (const std::size_t j : list) {
        double acc = 0.0;
        for (std::size_t k = 0; k < 10; ++k) acc = acc + r.p[rows + 10 * i + k] * r.p[cols + 10 * j + k];
        logits.push_back(relu(acc));
      }
      const Vec w = ReferencePass::softmax(logits);
      for (std::size_t k = 0; k < list.size(); ++k) out[i].emplace_back(list[k], w[k]);
    }
    return out;
  };
  auto convolve = [&](std::uint64_t block, const ReferenceSupport& a3, const Rows& v) {
    const Rows d1 = reference_apply(a1, v), d2 = reference_apply(a1, d1), d3 = reference_apply(a2, v),
               d4 = reference_apply(a2, d3), d5 = reference_apply(a3, v), d6 = reference_apply(a3, d5);
    Rows out(n);
    for (std::size_t i = 0; i < n; ++i) {
      Vec c = v[i];
      for (const Rows* d : {&d1, &d2, &d3, &d4, &d5, &d6}) c.insert(c.end(), (*d)[i].begin(), (*d)[i].end());
      out[i] = r.affine(block, c, h);
    }
    return out;
  };

  // Periodic states one short and one long period back, in patches.
  std::vector<Rows> periodic;
  for (const std::uint64_t lag : {r.short_period(), r.long_period()}) {
    const std::uint64_t delta = std::max<std::uint64_t>(1, lag / L);
    if (delta >= K) continue;
    const std::uint64_t q = periodic.size();
    Rows state(n);
    for (std::size_t i = 0; i < n; ++i) state[i] = enc(K - 1 - delta, i);
    Rows out = convolve(r.e[26] + q * (7 * h * h + h), adaptive(r.e[20 + 2 * q], r.e[21 + 2 * q]), state);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t u = 0; u < h; ++u) out[i][u] = reference_dropout(out[i][u], (q << 40) ^ r.s.steps, u + i * h, in.training);
    }
    periodic.push_back(out);
  }

  // Short branch.
  const std::size_t w = std::min<std::size_t>(r.T, r.s.recent_window), t0 = r.T - w;
  const std::size_t M0 = std::max<std::size_t>(13, w + 1);
  const std::uint64_t block = r.e[18];
  std::vector<Rows> x(M0, Rows(n, Vec(h, 0.0)));
  for (std::size_t k = 0; k < w; ++k) {
    for (std::size_t node = 0; node < n; ++node) {
      const double tod = in.phases != nullptr
                             ? (*in.phases)[t0 + k][node]
                             : double((r.origin + t0 + k) % r.long_period()) / double(r.long_period());
      x[M0 - w + k][node] = r.affine(block, Vec{r.window[t0 + k][node], tod}, h);
    }
  }
  const ReferenceSupport a3 = adaptive(r.e[24], r.e[25]);
  std::vector<Rows> skip(M0, Rows(n, Vec(h, 0.0)));
  for (std::size_t l = 0; l < 8; ++l) {
    const std::size_t d = l % 2 == 0 ? 1 : 2;
    const std::uint64_t B = block + 3 * h + l * (12 * h * h + 6 * h);
    const std::size_t m = x.size() - d;
    std::vector<Rows> z(m, Rows(n, Vec(h))), next_skip(m, Rows(n, Vec(h))), y(m, Rows(n));
    for (std::size_t p = 0; p < m; ++p) {
      for (std::size_t node = 0; node < n; ++node) {
        for (std::size_t c = 0; c < h; ++c) {
          double f = r.p[B + 4 * h * h + c], g = r.p[B + 4 * h * h + h + c];
          for (std::size_t u = 0; u < h; ++u) f = f + r.p[B + u * h + c] * x[p][node][u];
          for (std::size_t u = 0; u < h; ++u) f = f + r.p[B + h * h + u * h + c] * x[p + d][node][u];
          for (std::size_t u = 0; u < h; ++u) g = g + r.p[B + 2 * h * h + u * h + c] * x[p][node][u];
          for (std::size_t u = 0; u < h; ++u) g = g + r.p[B + 3 * h * h + u * h + c] * x[p + d][node][u];
          z[p][node][c] = std::tanh(f) * ReferencePass::sigmoid(g);
        }
        const Vec s = r.affine(B + 11 * h * h + 3 * h, z[p][node]);
        for (std::size_t u = 0; u < h; ++u) next_skip[p][node][u] = skip[p + d][node][u] + s[u];
      }
    }
    skip = next_skip;
    for (std::size_t p = 0; p < m; ++p) {
      const Rows g = convolve(B + 4 * h * h + 2 * h, a3, z[p]);
      for (std::size_t node = 0; node < n; ++node) {
        y[p][node].resize(h);
        for (std::size_t u = 0; u < h; ++u) {
          const double dropped =
              reference_dropout(g[node][u], (std::uint64_t(l) << 48) ^ r.s.steps, (p * n + node) * h + u, in.training);
          y[p][node][u] = dropped + x[p + d][node][u];
        }
      }
    }
    const double count = double(m * n);
    for (std::size_t u = 0; u < h; ++u) {
      double mean = 0.0, variance = 0.0;
      for (const auto& pos : y) {
        for (const auto& v : pos) mean = mean + v[u] * (1.0 / count);
      }
      for (const auto& pos : y) {
        for (const auto& v : pos) {
          const double dv = v[u] + mean * -1.0;
          variance = variance + dv * dv * (1.0 / count);
        }
      }
      const double deviation = std::sqrt(variance + 1e-5);
      for (auto& pos : y) {
        for (auto& v : pos) v[u] = (v[u] + mean * -1.0) / ReferencePass::floored(deviation) * r.p[B + 12 * h * h + 4 * h + u] +
                                   r.p[B + 12 * h * h + 5 * h + u];
      }
    }
    x = y;
  }
  Rows short_term(n);
  for (std::size_t node = 0; node < n; ++node) {
    Vec a = skip.back()[node];
    for (double& v : a) v = relu(v);
    Vec b = r.affine(block + 96 * h * h + 51 * h, a);
    for (double& v : b) v = relu(v);
    short_term[node] = r.affine(block + 97 * h * h + 52 * h, b);
  }

  Rows z(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<Vec> seq;
    for (std::uint64_t p = 0; p < K; ++p) seq.push_back(enc(p, i));
    for (std::size_t s = 0; s < 4; ++s) {
      const std::size_t dil = std::size_t{1} << s;
      const std::uint64_t slot = r.e[17] + s * (3 * h * h + h);
      const std::size_t m = seq.size(), outputs = m - m / 2;
      std::vector<Vec> y(outputs, Vec(h));
      for (std::size_t j = 0; j < outputs; ++j) {
        for (std::size_t c = 0; c < h; ++c) {
          double v = r.p[slot + 3 * h * h + c];
          if (2 * j >= dil) {
            for (std::size_t u = 0; u < h; ++u) v = v + r.p[slot + u * h + c] * seq[2 * j - dil][u];
          }
          for (std::size_t u = 0; u < h; ++u) v = v + r.p[slot + h * h + u * h + c] * seq[2 * j][u];
          if (2 * j + dil < m) {
            for (std::size_t u = 0; u < h; ++u) v = v + r.p[slot + 2 * h * h + u * h + c] * seq[2 * j + dil][u];
          }
          y[j][c] = 0.5 * (v * (1.0 + std::tanh(0.7978845608028654 * (v + 0.044715 * (v * v * v)))));
        }
      }
      const std::size_t pooled = outputs - outputs / 2;
      std::vector<Vec> next(pooled, Vec(h));
      for (std::size_t q = 0; q < pooled; ++q) {
        for (std::size_t c = 0; c < h; ++c) {
          double top = q >= 1 ? ReferencePass::larger(y[2 * q - 1][c], y[2 * q][c]) : y[2 * q][c];
          if (2 * q + 1 < outputs) top = ReferencePass::larger(top, y[2 * q + 1][c]);
          next[q][c] = top;
        }
      }
      seq = next;
    }
    const Vec zero(h, 0.0);
    Vec joined = seq.back();
    const Vec& first = periodic.size() > 0 ? periodic[0][i] : zero;
    const Vec& second = periodic.size() > 1 ? periodic[1][i] : zero;
    joined.insert(joined.end(), first.begin(), first.end());
    joined.insert(joined.end(), second.begin(), second.end());
    Vec f1 = r.affine(r.e[27], joined, h);
    for (double& v : f1) v = relu(v);
    const Vec f2 = r.affine(r.e[27] + 3 * h * h + h, f1, h);
    Vec fused = short_term[i];
    fused.insert(fused.end(), f2.begin(), f2.end());
    z[i] = r.affine(r.e[27] + 4 * h * h + 2 * h, fused, h);
    for (double& v : z[i]) v = relu(v);
  }
  return r.direct_head(z);
}

}  // namespace vantrel::geo_st::testing
