#pragma once

// The pair embedding network's training written out a second time on flat arrays, step by step
// in the order the text of the model gives, so that a test can hold the library to it bit for bit.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vantrel/neural/deep/directional_pair.hpp"

namespace vantrel::neural::testing {

struct ReferencePairNetwork {
  std::size_t E = 0, H = 0, W = 0, D = 0, B = 0;
  std::map<std::string, std::uint64_t> sources, targets;
  std::vector<double> s, t, b, p, w, hb, ow, means;
  double intercept = 0.0;
  std::vector<double> m, v;
  std::size_t cursor = 0;
  std::uint64_t steps = 0;
  double lr = 0, wd = 0;

  static std::uint64_t hash(const std::string& text) {
    std::uint64_t h = 1469598103934665603ULL;
    bool seen[256] = {};
    std::uint64_t distinct = 0;
    for (const unsigned char c : text) {
      h = (h ^ c) * 1099511628211ULL;
      if (!seen[c]) {
        seen[c] = true;
        ++distinct;
      }
    }
    return h ^ distinct;
  }
  std::uint64_t bucket(const std::string& a, const std::string& c) const { return 1 + hash(a + "->" + c) % (B - 1); }

  static std::vector<double> draws(std::size_t count, std::size_t cols, std::uint64_t state, double scale) {
    std::vector<double> out(count);
    for (double& x : out) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      const double u = static_cast<double>(state >> 11) * 0x1p-53;
      x = ((u * 2.0 - 1.0) * scale) * 0.1;
    }
    (void)cols;
    return out;
  }
  static double powi(double base, std::uint64_t e) {
    double r = 1.0;
    for (;;) {
      if (e & 1) r *= base;
      e >>= 1;
      if (!e) return r;
      base *= base;
    }
  }
  double step(double value, double g) {
    const std::size_t slot = cursor++;
    if (cursor == m.size()) {
      cursor = 0;
      ++steps;
    }
    if (g < -10.0) g = -10.0;
    if (g > 10.0) g = 10.0;
    m[slot] = 0.9 * m[slot] + 0.09999999999999998 * g;
    v[slot] = 0.999 * v[slot] + 0.0010000000000000009 * (g * g);
    const std::uint64_t tau = std::max<std::uint64_t>(steps, 1);
    return value * (1.0 - lr * wd) - lr * (m[slot] / (1.0 - powi(0.9, tau))) / (std::sqrt(v[slot] / (1.0 - powi(0.999, tau))) + 1e-8);
  }

  // Input, activations and prediction of one row.
  double forward(const DeepDirectionalPairRow& row, std::size_t si, std::size_t ti, std::size_t bi, std::vector<double>& x,
                 std::vector<double>& a) const {
    x.assign(D, 0.0);
    for (std::size_t k = 0; k < E; ++k) {
      x[k] = s[si * E + k];
      x[E + k] = t[ti * E + k];
      x[2 * E + k] = b[bi * E + k];
      x[3 * E + k] = s[si * E + k] - t[ti * E + k];
      x[4 * E + k] = s[si * E + k] * t[ti * E + k];
    }
    if (W > 0) {
      for (std::size_t j = 0; j < E; ++j) {
        double sum = 0.0;
        for (std::size_t k = 0; k < W; ++k) sum = sum + (row.features[k] - means[k]) * p[k * E + j];
        x[5 * E + j] = sum;
      }
    }
    a.assign(H, 0.0);
    double total = 0.0;
    for (std::size_t i = 0; i < H; ++i) {
      double sum = 0.0;
      for (std::size_t j = 0; j < D; ++j) sum = sum + w[i * D + j] * x[j];
      a[i] = std::tanh(sum + hb[i]);
      total = total + a[i] * ow[i];
    }
    return intercept + total;
  }

  double mse(const std::vector<DeepDirectionalPairRow>& rows, std::size_t begin, std::size_t end) const {
    std::vector<double> x, a;
    double sum = 0.0;
    for (std::size_t r = begin; r < end; ++r) {
      const auto& row = rows[r];
      const double e = forward(row, sources.at(row.source_id), targets.at(row.target_id), bucket(row.source_id, row.target_id), x, a) -
                       *row.target;
      sum += e * e;
    }
    return sum / static_cast<double>(end - begin);
  }

  void train(const std::vector<DeepDirectionalPairRow>& rows, const DirectionalPairFitOptions& o) {
    const std::size_t n = rows.size();
    E = o.embedding_dim;
    H = o.hidden_dim;
    B = o.pair_bucket_count;
    W = rows[0].features.size();
    D = 5 * E + (W > 0 ? E : 0);
    lr = o.learning_rate;
    wd = o.weight_decay;
    means.assign(W, 0.0);
    double total = 0.0;
    for (const auto& row : rows) {
      for (std::size_t k = 0; k < W; ++k) means[k] += row.features[k];
      total += *row.target;
    }
    for (double& x : means) x /= static_cast<double>(n);
    sources["__unknown__"] = 0;
    targets["__unknown__"] = 0;
    for (const auto& row : rows) {
      if (!sources.count(row.source_id)) sources[row.source_id] = sources.size();
      if (!targets.count(row.target_id)) targets[row.target_id] = targets.size();
    }
    const auto scale = [](std::size_t cols) { return 1.0 / std::sqrt(static_cast<double>(std::max<std::size_t>(cols, 1))); };
    s = draws(sources.size() * E, E, o.seed ^ 0x51, scale(E));
    t = draws(targets.size() * E, E, o.seed ^ 0x71, scale(E));
    b = draws(B * E, E, o.seed ^ 0x91, scale(E));
    p = draws(W * E, E, o.seed ^ 0xb1, scale(W > 0 ? E : 0));
    w = draws(H * D, D, o.seed ^ 0xd1, scale(D));
    hb.assign(H, 0.0);
    ow = draws(H, H, o.seed ^ 0xf1, 1.0 / std::sqrt(static_cast<double>(H)));
    intercept = total / static_cast<double>(n);
    const std::size_t slots = (sources.size() + targets.size() + B) * E + 1 + (D + 2) * H + W * (W > 0 ? E : 0);
    m.assign(slots, 0.0);
    v.assign(slots, 0.0);

    const std::size_t cut = n < 12 ? n : 4 * n / 5;
    const std::size_t eval_begin = n < 12 ? 0 : cut;
    double best = INFINITY;
    std::uint64_t stale = 0;
    std::vector<double> x, a, gamma, w_old;
    for (std::uint64_t e = 0;; ++e) {
      std::vector<std::size_t> order(cut);
      for (std::size_t i = 0; i < cut; ++i) order[i] = i;
      std::uint64_t state = e ^ o.seed ^ 0x9e3779b97f4a7c15ULL;
      for (std::size_t i = cut - 1; i >= 1 && cut >= 2; --i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        std::swap(order[i], order[state % (i + 1)]);
      }
      for (const std::size_t r : order) {
        const auto& row = rows[r];
        const std::size_t si = sources.at(row.source_id), ti = targets.at(row.target_id), bi = bucket(row.source_id, row.target_id);
        const double yhat = forward(row, si, ti, bi, x, a);
        const double g = std::min(std::max(2.0 * (yhat - *row.target), -o.gradient_clip), o.gradient_clip);
        intercept = step(intercept, g);
        w_old = ow;
        for (std::size_t i = 0; i < H; ++i) {
          ow[i] = step(ow[i], a[i] * g);
          const double delta = (1.0 - a[i] * a[i]) * w_old[i] * g;
          hb[i] = step(hb[i], delta);
          for (std::size_t j = 0; j < D; ++j) w[i * D + j] = step(w[i * D + j], x[j] * delta);
        }
        gamma.assign(D, 0.0);
        for (std::size_t j = 0; j < D; ++j) {
          for (std::size_t i = 0; i < H; ++i) gamma[j] = gamma[j] + w[i * D + j] * (1.0 - a[i] * a[i]) * w_old[i] * g;
        }
        for (std::size_t k = 0; k < E; ++k) {
          const double so = s[si * E + k], to = t[ti * E + k];
          s[si * E + k] = step(so, to * gamma[4 * E + k] + gamma[k] + gamma[3 * E + k]);
          t[ti * E + k] = step(to, gamma[E + k] - gamma[3 * E + k] + so * gamma[4 * E + k]);
          b[bi * E + k] = step(b[bi * E + k], gamma[2 * E + k]);
        }
        for (std::size_t k = 0; k < W; ++k) {
          const double c = row.features[k] - means[k];
          for (std::size_t j = 0; j < E; ++j) p[k * E + j] = step(p[k * E + j], gamma[5 * E + j] * c);
        }
      }
      const double loss = mse(rows, eval_begin, n);
      if (best > loss + 1e-10) {
        best = loss;
        stale = 0;
      } else if (++stale >= o.early_stopping_rounds) {
        break;
      }
      if (e + 1 == std::max<std::uint64_t>(o.epochs, 1)) break;
    }
  }
};

}  // namespace vantrel::neural::testing
