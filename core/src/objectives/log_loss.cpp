#include "vantrel/core/objectives/log_loss.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "vantrel/core/error.hpp"

namespace vantrel::core {

namespace {

void check_binary_targets(std::span<const double> targets) {
  for (const double t : targets) {
    if (!(std::fabs(t) <= 1e-12 || std::fabs(t - 1.0) <= 1e-12)) {
      throw_invalid_input("binary_logloss targets must be 0 or 1");
    }
  }
}

void check_class_targets(std::span<const double> targets, std::size_t k) {
  for (const double t : targets) {
    if (!(t >= 0.0) || std::trunc(t) != t || !(t < static_cast<double>(k))) {
      throw_invalid_input("multiclass_logloss targets must be integer class ids in [0, " + std::to_string(k) + ")");
    }
  }
}

double weight_at(OptionalWeights weights, std::size_t i) { return weights ? (*weights)[i] : 1.0; }

struct RowSoftmaxStats {
  double max;
  double sum;
};

RowSoftmaxStats softmax_stats(const double* z, std::size_t k) {
  double m = -std::numeric_limits<double>::infinity();
  for (std::size_t c = 0; c < k; ++c) {
    if (z[c] > m) m = z[c];
  }
  double s = 0.0;
  for (std::size_t c = 0; c < k; ++c) s += std::exp(z[c] - m);
  return {m, s};
}

}  // namespace

std::vector<double> BinaryLogLoss::initial_scores(std::span<const double> targets, OptionalWeights weights) const {
  check_objective_targets_finite(targets);
  check_binary_targets(targets);
  check_objective_weights(weights, targets.size());
  double p = 0.0;
  if (weights) {
    double wy = 0.0;
    double w = 0.0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      wy += (*weights)[i] * targets[i];
      w += (*weights)[i];
    }
    p = w > 0.0 ? wy / w : 0.0;
  } else if (!targets.empty()) {
    double y = 0.0;
    for (const double t : targets) y += t;
    p = y / static_cast<double>(targets.size());
  }
  p = std::clamp(p, 1e-12, 1.0 - 1e-12);
  return {std::log(p / (1.0 - p))};
}

std::vector<GradientPair> BinaryLogLoss::gradients(std::span<const double> targets, std::span<const double> raw,
                                                   OptionalWeights weights, OptionalGroups) const {
  check_objective_targets_finite(targets);
  check_binary_targets(targets);
  check_objective_raw(raw, targets.size(), 1);
  check_objective_weights(weights, targets.size());
  std::vector<GradientPair> out(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const double p = sigmoid(raw[i]);
    const double w = weight_at(weights, i);
    out[i] = {w * (p - targets[i]), w * p * (1.0 - p)};
  }
  return out;
}

std::vector<double> BinaryLogLoss::transform_scores(std::span<const double> raw) const {
  return apply_score_transform(ScoreTransform::Sigmoid, raw, 1);
}

MetricValue BinaryLogLoss::evaluate(std::span<const double> targets, std::span<const double> raw,
                                    OptionalGroups) const {
  check_objective_targets_finite(targets);
  check_binary_targets(targets);
  check_objective_raw(raw, targets.size(), 1);
  if (targets.empty()) return {"logloss", 0.0};
  double sum = 0.0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const double p = std::clamp(sigmoid(raw[i]), 1e-15, 1.0 - 1e-15);
    sum += targets[i] * std::log(p) + (1.0 - targets[i]) * std::log(1.0 - p);
  }
  return {"logloss", -sum / static_cast<double>(targets.size())};
}

std::vector<double> MulticlassLogLoss::initial_scores(std::span<const double> targets, OptionalWeights weights) const {
  check_objective_targets_finite(targets);
  check_class_targets(targets, class_count_);
  check_objective_weights(weights, targets.size());
  std::vector<double> counts(class_count_, 0.0);
  for (std::size_t i = 0; i < targets.size(); ++i) counts[static_cast<std::size_t>(targets[i])] += weight_at(weights, i);
  double total = 0.0;
  for (const double c : counts) total += c;
  std::vector<double> out(class_count_, 0.0);
  if (!(total > 0.0)) return out;
  for (std::size_t k = 0; k < class_count_; ++k) out[k] = std::log(std::max(counts[k], 1e-12) / total);
  return out;
}

std::vector<GradientPair> MulticlassLogLoss::gradients(std::span<const double> targets, std::span<const double> raw,
                                                       OptionalWeights weights, OptionalGroups) const {
  check_objective_targets_finite(targets);
  check_class_targets(targets, class_count_);
  check_objective_raw(raw, targets.size(), class_count_);
  check_objective_weights(weights, targets.size());
  const std::size_t k = class_count_;
  std::vector<GradientPair> out(targets.size() * k);
  std::vector<double> probabilities(k);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const double* z = raw.data() + i * k;
    const auto stats = softmax_stats(z, k);
    const double inv = 1.0 / stats.sum;
    for (std::size_t c = 0; c < k; ++c) probabilities[c] = std::exp(z[c] - stats.max) * inv;
    const double w = weight_at(weights, i);
    const auto label = static_cast<std::size_t>(targets[i]);
    for (std::size_t c = 0; c < k; ++c) {
      const double pc = probabilities[c];
      const double d = c == label ? 1.0 : 0.0;
      out[i * k + c] = {w * (pc - d), w * pc * (1.0 - pc)};
    }
  }
  return out;
}

std::vector<double> MulticlassLogLoss::transform_scores(std::span<const double> raw) const {
  return apply_score_transform(ScoreTransform::Softmax, raw, class_count_);
}

MetricValue MulticlassLogLoss::evaluate(std::span<const double> targets, std::span<const double> raw,
                                        OptionalGroups) const {
  check_objective_targets_finite(targets);
  check_class_targets(targets, class_count_);
  check_objective_raw(raw, targets.size(), class_count_);
  const std::size_t k = class_count_;
  double sum = 0.0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const double* z = raw.data() + i * k;
    const auto stats = softmax_stats(z, k);
    const auto label = static_cast<std::size_t>(targets[i]);
    const double p = std::clamp(std::exp(z[label] - stats.max) / stats.sum, 1e-15, 1.0);
    sum += std::log(p);
  }
  const double n = targets.empty() ? 1.0 : static_cast<double>(targets.size());
  return {"logloss", -sum / n};
}

}  // namespace vantrel::core
