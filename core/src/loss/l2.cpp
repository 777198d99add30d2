// Regression losses: start values, residuals, the log-L2 transform, weighted quantiles and the
// absolute / pinball node losses.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "vantrel/core/error.hpp"
#include "vantrel/core/loss/regression_loss.hpp"

namespace vantrel::core {

namespace {

constexpr std::size_t kL2RowGrain = 4096;

void check_targets_finite(std::span<const double> targets) {
  for (double y : targets) {
    if (!std::isfinite(y)) throw_invalid_input("objective targets must be finite");
  }
}

void check_weights(std::span<const double> weights, std::size_t target_count) {
  if (weights.size() != target_count) {
    throw_invalid_input("objective weight length " + std::to_string(weights.size()) + " does not match " +
                        std::to_string(target_count) + " targets");
  }
  for (double w : weights) {
    if (!std::isfinite(w) || w < 0.0) throw_invalid_input("objective weights must be finite and non-negative");
  }
}

bool alpha_valid(double alpha) { return std::isfinite(alpha) && alpha > 0.0 && alpha < 1.0; }

// IEEE total order for doubles (-0 before +0); the kept values are finite so no NaN ordering arises.
bool total_less(double a, double b) {
  if (a < b) return true;
  if (a > b) return false;
  return std::signbit(a) && !std::signbit(b);
}

struct Pair {
  double value;
  double weight;
};

double quantile_of_pairs(std::vector<Pair>& pairs, double level) {
  if (pairs.empty()) return 0.0;
  const auto less = [](const Pair& a, const Pair& b) { return total_less(a.value, b.value); };
  const double first_weight = pairs.front().weight;
  if (std::all_of(pairs.begin(), pairs.end(), [&](const Pair& p) { return p.weight == first_weight; })) {
    // Equal weights: the running weight after j values does not depend on which values they are, so
    // the position that reaches the target is known before sorting and a selection finds its value.
    double total = 0.0;
    for (std::size_t i = 0; i < pairs.size(); ++i) total += first_weight;
    const double target = std::clamp(level, 0.0, 1.0) * total;
    double running = 0.0;
    std::size_t at = pairs.size() - 1;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      running += first_weight;
      if (running >= target) {
        at = i;
        break;
      }
    }
    std::nth_element(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(at), pairs.end(), less);
    return pairs[at].value;
  }
  std::stable_sort(pairs.begin(), pairs.end(), less);
  double total = 0.0;
  for (const auto& p : pairs) total += p.weight;
  const double target = std::clamp(level, 0.0, 1.0) * total;
  double running = 0.0;
  for (const auto& p : pairs) {
    running += p.weight;
    if (running >= target) return p.value;
  }
  return pairs.back().value;
}

inline bool keep_pair(double value, double weight) {
  return std::isfinite(value) && std::isfinite(weight) && weight > 0.0;
}

}  // namespace

double weighted_quantile(std::span<const double> values, std::span<const double> weights, double level) {
  const std::size_t n = std::min(values.size(), weights.size());
  std::vector<Pair> pairs;
  pairs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (keep_pair(values[i], weights[i])) pairs.push_back({values[i], weights[i]});
  }
  return quantile_of_pairs(pairs, level);
}

double weighted_quantile_rows(std::span<const double> values, std::span<const double> weights,
                              std::span<const std::size_t> rows, double level) {
  std::vector<Pair> pairs;
  pairs.reserve(rows.size());
  for (std::size_t r : rows) {
    if (r >= values.size() || r >= weights.size()) throw std::logic_error("node row index out of range");
    if (keep_pair(values[r], weights[r])) pairs.push_back({values[r], weights[r]});
  }
  return quantile_of_pairs(pairs, level);
}

double weighted_median(std::span<const double> targets, std::optional<std::span<const double>> weights) {
  if (weights) return weighted_quantile(targets, *weights, 0.5);
  std::vector<double> ones(targets.size(), 1.0);
  return weighted_quantile(targets, ones, 0.5);
}

double absolute_node_loss(std::span<const double> residuals, std::span<const double> weights,
                          std::span<const std::size_t> rows) {
  if (rows.empty()) return 0.0;
  const double q = weighted_quantile_rows(residuals, weights, rows, 0.5);
  double sum = 0.0;
  for (std::size_t r : rows) sum += weights[r] * std::fabs(residuals[r] - q);
  return sum;
}

double pinball_node_loss(std::span<const double> residuals, std::span<const double> weights,
                         std::span<const std::size_t> rows, double alpha) {
  if (rows.empty()) return 0.0;
  const double q = weighted_quantile_rows(residuals, weights, rows, alpha);
  double sum = 0.0;
  for (std::size_t r : rows) {
    const double d = residuals[r] - q;
    sum += d >= 0.0 ? weights[r] * d * alpha : weights[r] * d * (alpha - 1.0);
  }
  return sum;
}

double weighted_mean_prediction(std::span<const double> targets, std::optional<std::span<const double>> weights) {
  check_targets_finite(targets);
  if (!weights) {
    if (targets.empty()) return 0.0;
    double sum = 0.0;
    for (double y : targets) sum += y;
    return sum / static_cast<double>(targets.size());
  }
  check_weights(*weights, targets.size());
  double w_sum = 0.0;
  for (double w : *weights) w_sum += w;
  if (w_sum == 0.0) return 0.0;
  double yw = 0.0;
  for (std::size_t i = 0; i < targets.size(); ++i) yw += targets[i] * (*weights)[i];
  return yw / w_sum;
}

double weighted_quantile_prediction(double alpha, std::span<const double> targets,
                                    std::optional<std::span<const double>> weights) {
  check_targets_finite(targets);
  if (!weights) {
    std::vector<double> ones(targets.size(), 1.0);
    return weighted_quantile(targets, ones, alpha);
  }
  check_weights(*weights, targets.size());
  return weighted_quantile(targets, *weights, alpha);
}

double initial_prediction(const LossConfig& loss, std::span<const double> targets,
                          std::optional<std::span<const double>> weights) {
  check_targets_finite(targets);
  switch (loss.kind()) {
    case LossKind::L2:
    case LossKind::LogL2: return weighted_mean_prediction(targets, weights);
    case LossKind::L1: return weighted_median(targets, weights);
    case LossKind::Huber: {
      if (!weights) {
        if (targets.empty()) return 0.0;
        double sum = 0.0;
        for (double y : targets) sum += y;
        return sum / static_cast<double>(targets.size());
      }
      if (weights->empty()) return 0.0;
      double w_sum = 0.0;
      for (double w : *weights) w_sum += w;
      if (w_sum == 0.0) return 0.0;
      const std::size_t n = std::min(targets.size(), weights->size());
      double yw = 0.0;
      for (std::size_t i = 0; i < n; ++i) yw += targets[i] * (*weights)[i];
      return yw / w_sum;
    }
    case LossKind::Quantile: {
      const double alpha = loss.quantile_alpha();
      if (!alpha_valid(alpha)) throw_invalid_input("quantile alpha must be finite and in (0, 1)");
      return weighted_quantile_prediction(alpha, targets, weights);
    }
  }
  return 0.0;
}

void compute_residuals(const LossConfig& loss, std::span<const double> targets, std::span<const double> predictions,
                       std::span<double> residuals) {
  const std::size_t n = std::min({targets.size(), predictions.size(), residuals.size()});
  const LossKind kind = loss.kind();
  const double delta = kind == LossKind::Huber ? loss.huber_delta() : 0.0;
  const double alpha = kind == LossKind::Quantile ? loss.quantile_alpha() : 0.0;
  const double* y = targets.data();
  const double* p = predictions.data();
  double* out = residuals.data();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kL2RowGrain), [&](const tbb::blocked_range<std::size_t>& range) {
    switch (kind) {
      case LossKind::Huber:
        // Bounds are ordered: the fit refuses a delta that is not positive and finite.
        for (std::size_t i = range.begin(); i < range.end(); ++i) out[i] = std::clamp(y[i] - p[i], -delta, delta);
        break;
      case LossKind::Quantile:
        for (std::size_t i = range.begin(); i < range.end(); ++i) out[i] = y[i] > p[i] ? alpha : alpha - 1.0;
        break;
      default:
        for (std::size_t i = range.begin(); i < range.end(); ++i) out[i] = y[i] - p[i];
        break;
    }
  });
}

bool check_log_l2_targets(std::span<const double> targets, double offset) {
  std::atomic<bool> bad{false};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, targets.size(), kL2RowGrain),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i < range.end(); ++i) {
                        if (bad.load(std::memory_order_relaxed)) return;
                        if (!(targets[i] + offset > 0.0)) {
                          bad.store(true, std::memory_order_relaxed);
                          return;
                        }
                      }
                    });
  return !bad.load();
}

std::vector<double> transform_log_l2_targets(std::span<const double> targets, double offset) {
  std::vector<double> out(targets.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, targets.size(), kL2RowGrain),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i < range.end(); ++i) out[i] = std::log(targets[i] + offset);
                    });
  return out;
}

std::vector<double> huber_irls_weights(std::span<const double> residuals, double delta) {
  std::vector<double> abs_finite;
  abs_finite.reserve(residuals.size());
  for (double r : residuals) {
    if (std::isfinite(r)) abs_finite.push_back(std::fabs(r));
  }
  double scale = 0.0;
  bool have_scale = false;
  if (!abs_finite.empty()) {
    std::sort(abs_finite.begin(), abs_finite.end());
    const std::size_t k = abs_finite.size();
    const double median = k % 2 == 1 ? abs_finite[k / 2] : (abs_finite[k / 2 - 1] + abs_finite[k / 2]) / 2.0;
    if (median > 0.0) {
      scale = std::max(1.4826 * median, 1e-12);
      have_scale = true;
    }
  }
  if (!have_scale) {
    double q = 0.0;
    std::size_t k = 0;
    for (double r : residuals) {
      if (std::isfinite(r)) {
        q += r * r;
        ++k;
      }
    }
    scale = (k > 0 && q > 0.0) ? std::max(std::sqrt(q / static_cast<double>(k)), 1e-12) : 1.0;
  }
  const double t = delta * scale;
  std::vector<double> weights;
  weights.reserve(residuals.size());
  for (double r : residuals) {
    if (!std::isfinite(r) || std::fabs(r) <= t) {
      weights.push_back(1.0);
    } else {
      weights.push_back(std::clamp(t / std::fabs(r), 0.0, 1.0));
    }
  }
  return weights;
}

void validate_loss_for_fit(const LossConfig& loss, bool constant_leaves) {
  switch (loss.kind()) {
    case LossKind::L2: return;
    case LossKind::L1:
      if (!constant_leaves) throw_invalid_input("l1 loss currently requires constant leaves");
      return;
    case LossKind::Huber: {
      const double delta = loss.huber_delta();
      if (!(std::isfinite(delta) && delta > 0.0)) throw_invalid_input("huber delta must be positive and finite");
      if (!constant_leaves) throw_invalid_input("huber loss currently requires constant leaves");
      return;
    }
    case LossKind::LogL2:
      if (!(std::fabs(loss.log_l2_offset() - 1.0) <= 1e-12)) throw_invalid_input("log_l2 currently supports offset=1.0");
      if (!constant_leaves) throw_invalid_input("log_l2 loss currently requires constant leaves");
      return;
    case LossKind::Quantile:
      if (!alpha_valid(loss.quantile_alpha())) throw_invalid_input("quantile alpha must be finite and in (0, 1)");
      if (!constant_leaves) throw_invalid_input("quantile loss currently requires constant leaves");
      return;
  }
}

}  // namespace vantrel::core
