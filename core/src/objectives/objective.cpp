#include "vantrel/core/objectives/objective.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "vantrel/core/error.hpp"
#include "vantrel/core/objectives/log_loss.hpp"

namespace vantrel::core {

double Objective::leaf_weight(double gradient_sum, double hessian_sum, double lambda) const {
  const double denominator = hessian_sum + lambda;
  return denominator > 0.0 ? -gradient_sum / denominator : 0.0;
}

std::vector<double> Objective::negative_gradients(std::span<const double> targets, std::span<const double> raw,
                                                  OptionalWeights weights, OptionalGroups groups) const {
  const auto pairs = gradients(targets, raw, weights, groups);
  std::vector<double> out(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) out[i] = -pairs[i].gradient;
  return out;
}

double sigmoid(double z) noexcept {
  if (z >= 0.0) return 1.0 / (1.0 + std::exp(-z));
  const double e = std::exp(z);
  return e / (1.0 + e);
}

std::unique_ptr<Objective> make_classification_objective(ClassificationObjective objective, std::size_t class_count) {
  if (objective == ClassificationObjective::BinaryLogLoss) return std::make_unique<BinaryLogLoss>();
  if (class_count < 2) throw_invalid_input("multiclass_logloss requires at least two classes");
  return std::make_unique<MulticlassLogLoss>(class_count);
}

namespace {

// The softmax of one row, the reciprocal of the sum formed once and multiplied in.
void row_softmax(const double* z, std::size_t width, double* out) {
  double m = -std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < width; ++k) {
    if (z[k] > m) m = z[k];
  }
  double s = 0.0;
  for (std::size_t k = 0; k < width; ++k) {
    out[k] = std::exp(z[k] - m);
    s += out[k];
  }
  const double inv = 1.0 / s;
  for (std::size_t k = 0; k < width; ++k) out[k] = out[k] * inv;
}

}  // namespace

std::vector<double> apply_score_transform(ScoreTransform transform, std::span<const double> raw, std::size_t width) {
  switch (transform) {
    case ScoreTransform::Identity:
      return {raw.begin(), raw.end()};
    case ScoreTransform::Sigmoid: {
      std::vector<double> out(raw.size());
      for (std::size_t i = 0; i < raw.size(); ++i) out[i] = sigmoid(raw[i]);
      return out;
    }
    case ScoreTransform::Softmax:
      break;
  }
  if (width < 2 || raw.size() % width != 0) {
    throw_invalid_input("softmax predictions must be a row-major matrix with at least two outputs");
  }
  std::vector<double> out(raw.size());
  for (std::size_t start = 0; start < raw.size(); start += width) row_softmax(raw.data() + start, width, out.data() + start);
  return out;
}

void newton_step_targets(std::span<const GradientPair> pairs, std::size_t width, std::size_t output,
                         std::span<double> targets, std::span<double> weights) {
  const std::size_t n = targets.size();
  if (width == 0 || output >= width || weights.size() != n || pairs.size() < n * width) {
    throw std::logic_error("newton step targets: pair matrix does not match the rows");
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t i = range.begin(); i < range.end(); ++i) {
      const GradientPair& p = pairs[i * width + output];
      const double h = p.hessian > 1e-12 ? p.hessian : 1e-12;
      targets[i] = -p.gradient / h;
      weights[i] = h;
    }
  });
}

void check_objective_targets_finite(std::span<const double> targets) {
  for (const double t : targets) {
    if (!std::isfinite(t)) throw_invalid_input("objective targets must be finite");
  }
}

void check_objective_raw(std::span<const double> raw, std::size_t targets, std::size_t width) {
  // A width that overflows the product cannot match any vector length.
  const bool overflow = width != 0 && targets > std::numeric_limits<std::size_t>::max() / width;
  if (overflow || raw.size() != targets * width) {
    throw_invalid_input("raw prediction length " + std::to_string(raw.size()) + " does not match " +
                        std::to_string(targets) + " targets with output dimension " + std::to_string(width));
  }
  for (const double z : raw) {
    if (!std::isfinite(z)) throw_invalid_input("objective raw predictions must be finite");
  }
}

void check_objective_weights(OptionalWeights weights, std::size_t targets) {
  if (!weights) return;
  if (weights->size() != targets) {
    throw_invalid_input("objective weight length " + std::to_string(weights->size()) + " does not match " +
                        std::to_string(targets) + " targets");
  }
  for (const double w : *weights) {
    if (!std::isfinite(w) || w < 0.0) throw_invalid_input("objective weights must be finite and non-negative");
  }
}

}  // namespace vantrel::core
