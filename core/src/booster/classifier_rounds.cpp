#include "booster/classifier_rounds.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "vantrel/core/error.hpp"
#include "vantrel/core/objectives/objective.hpp"

namespace vantrel::core::detail {

namespace {

constexpr std::size_t kRoundRowGrain = 8192;

// Runs body(begin, end) over row chunks in parallel; throws the objective's error afterwards when a
// chunk met a score that is not finite.
template <class Body>
void for_row_chunks(std::size_t n, Body&& body) {
  std::atomic<bool> non_finite{false};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kRoundRowGrain), [&](const tbb::blocked_range<std::size_t>& r) {
    if (!body(r.begin(), r.end())) non_finite.store(true, std::memory_order_relaxed);
  });
  if (non_finite.load()) throw_invalid_input("objective raw predictions must be finite");
}

// The Newton step of one score: h' = max(h, 1e-12) (NaN too), target -g / h', weight h'.
inline void newton_step(double g, double h, double& target, double& weight) {
  const double hc = h > 1e-12 ? h : 1e-12;
  target = -g / hc;
  weight = hc;
}

// The binary log-loss gradient pair of one row, as the objective forms it.
inline void binary_newton_row(double p, double t, const ClassifierRowWeights& w, std::size_t i, double& target,
                              double& weight) {
  if (w.unit) {
    newton_step(p - t, p * (1.0 - p), target, weight);
  } else {
    const double wi = w.weights[i];
    newton_step(wi * (p - t), wi * p * (1.0 - p), target, weight);
  }
}

// The same for rows [begin, end), in branch-free loops the compiler can widen (the operations and
// their order per row are unchanged).
void binary_newton_rows(const double* p, const double* y, const ClassifierRowWeights& w, std::size_t begin,
                        std::size_t end, double* targets, double* tree_weights) {
  if (w.unit) {
    for (std::size_t i = begin; i < end; ++i) {
      const double h = p[i] * (1.0 - p[i]);
      const double hc = h > 1e-12 ? h : 1e-12;
      targets[i] = -(p[i] - y[i]) / hc;
      tree_weights[i] = hc;
    }
    return;
  }
  const double* wv = w.weights.data();
  for (std::size_t i = begin; i < end; ++i) {
    const double h = wv[i] * p[i] * (1.0 - p[i]);
    const double hc = h > 1e-12 ? h : 1e-12;
    targets[i] = -(wv[i] * (p[i] - y[i])) / hc;
    tree_weights[i] = hc;
  }
}

// t log p + (1 - t) log(1 - p) of a clamped probability. For t exactly 0 or 1 the other product is a
// signed zero added to a strictly negative logarithm, so leaving it out gives the same value.
inline double binary_log_likelihood(double p, double t) {
  const double pc = std::clamp(p, 1e-15, 1.0 - 1e-15);
  if (t == 1.0) return std::log(pc);
  if (t == 0.0) return std::log(1.0 - pc);
  return t * std::log(pc) + (1.0 - t) * std::log(1.0 - pc);
}

}  // namespace

ClassifierRowWeights classifier_row_weights(std::span<const double> weights) {
  const bool unit = std::all_of(weights.begin(), weights.end(), [](double v) { return v == 1.0; });
  return {weights, unit};
}

void binary_newton_targets(std::span<const double> raw, std::span<const double> y, const ClassifierRowWeights& w,
                           std::span<double> targets, std::span<double> tree_weights) {
  const std::size_t n = y.size();
  if (raw.size() != n || targets.size() != n || tree_weights.size() != n || (!w.unit && w.weights.size() != n)) {
    throw std::logic_error("binary newton targets: lengths do not match the rows");
  }
  for_row_chunks(n, [&](std::size_t begin, std::size_t end) {
    bool finite = true;
    for (std::size_t i = begin; i < end; ++i) {
      finite = finite && std::isfinite(raw[i]);
      binary_newton_row(sigmoid(raw[i]), y[i], w, i, targets[i], tree_weights[i]);
    }
    return finite;
  });
}

void binary_update_round(std::span<double> raw, std::span<const double> outputs, double learning_rate,
                         std::span<const double> y, const ClassifierRowWeights& w, std::span<double> targets,
                         std::span<double> tree_weights, std::span<double> probabilities) {
  const std::size_t n = y.size();
  const bool next = !targets.empty();
  if (raw.size() != n || outputs.size() < n || probabilities.size() != n || (!w.unit && w.weights.size() != n) ||
      (next && (targets.size() != n || tree_weights.size() != n))) {
    throw std::logic_error("binary round update: lengths do not match the rows");
  }
  for_row_chunks(n, [&](std::size_t begin, std::size_t end) {
    bool finite = true;
    for (std::size_t i = begin; i < end; ++i) {
      const double z = outputs[i] * learning_rate + raw[i];
      raw[i] = z;
      finite = finite && std::isfinite(z);
      probabilities[i] = sigmoid(z);
    }
    if (next) binary_newton_rows(probabilities.data(), y.data(), w, begin, end, targets.data(), tree_weights.data());
    return finite;
  });
}

void multiclass_round_pass(std::span<const double> raw, std::size_t width, std::span<const double> y,
                           const ClassifierRowWeights& w, std::span<double> targets, std::span<double> tree_weights,
                           std::span<double> label_probabilities) {
  const std::size_t n = y.size();
  const bool want_targets = !targets.empty();
  const bool want_terms = !label_probabilities.empty();
  if (width == 0 || raw.size() != n * width || (!w.unit && w.weights.size() != n) ||
      (want_targets && (targets.size() != n * width || tree_weights.size() != n * width)) ||
      (want_terms && label_probabilities.size() != n)) {
    throw std::logic_error("multiclass round pass: lengths do not match the rows");
  }
  for_row_chunks(n, [&](std::size_t begin, std::size_t end) {
    bool finite = true;
    std::vector<double> e(width);
    for (std::size_t i = begin; i < end; ++i) {
      const double* z = raw.data() + i * width;
      double m = -std::numeric_limits<double>::infinity();
      for (std::size_t c = 0; c < width; ++c) {
        finite = finite && std::isfinite(z[c]);
        if (z[c] > m) m = z[c];
      }
      double s = 0.0;
      for (std::size_t c = 0; c < width; ++c) {
        e[c] = std::exp(z[c] - m);
        s += e[c];
      }
      const auto label = static_cast<std::size_t>(y[i]);
      if (want_terms) label_probabilities[i] = e[label] / s;
      if (!want_targets) continue;
      const double inv = 1.0 / s;
      const double wi = w.unit ? 1.0 : w.weights[i];
      for (std::size_t c = 0; c < width; ++c) {
        const double pc = e[c] * inv;
        const double d = c == label ? 1.0 : 0.0;
        const double g = w.unit ? pc - d : wi * (pc - d);
        const double h = w.unit ? pc * (1.0 - pc) : wi * pc * (1.0 - pc);
        newton_step(g, h, targets[c * n + i], tree_weights[c * n + i]);
      }
    }
    return finite;
  });
}

void add_tree_to_column(std::span<double> raw, std::size_t width, std::size_t column, std::span<const double> outputs,
                        double learning_rate) {
  const std::size_t n = width == 0 ? 0 : raw.size() / width;
  if (column >= width || outputs.size() < n) throw std::logic_error("tree column update out of range");
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kRoundRowGrain), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      double& v = raw[i * width + column];
      v = outputs[i] * learning_rate + v;
    }
  });
}

namespace {

// Replaces every value by term(value, row) in parallel, then sums in row order.
template <class Term>
double mean_negative_terms(std::span<double> values, Term&& term) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, values.size(), kRoundRowGrain),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i < r.end(); ++i) values[i] = term(values[i], i);
                    });
  double sum = 0.0;
  for (const double t : values) sum += t;
  const double n = values.empty() ? 1.0 : static_cast<double>(values.size());
  return -sum / n;
}

}  // namespace

double binary_logloss_in_place(std::span<double> probabilities, std::span<const double> y) {
  if (y.size() != probabilities.size()) throw std::logic_error("binary log-loss: lengths do not match the rows");
  return mean_negative_terms(probabilities, [&](double p, std::size_t i) { return binary_log_likelihood(p, y[i]); });
}

double multiclass_logloss_in_place(std::span<double> label_probabilities) {
  return mean_negative_terms(label_probabilities,
                             [](double p, std::size_t) { return std::log(std::clamp(p, 1e-15, 1.0)); });
}

}  // namespace vantrel::core::detail
