#pragma once
// The interface through which the classifier and the ranker train: target and score checks, initial
// raw scores, per-score gradient and Hessian pairs, the training metric and the output transform.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/core/artifacts/records.hpp"

namespace vantrel::core {

enum class ObjectiveTask : std::uint8_t { BinaryClassification = 1, MulticlassClassification = 2, Ranking = 3 };
enum class ScoreTransform : std::uint8_t { Identity = 0, Sigmoid = 1, Softmax = 2 };

struct GradientPair {
  double gradient = 0.0;
  double hessian = 0.0;
  friend bool operator==(const GradientPair&, const GradientPair&) = default;
};

struct MetricValue {
  std::string name;
  double value = 0.0;
};

using OptionalWeights = std::optional<std::span<const double>>;
using OptionalGroups = std::optional<std::span<const std::uint64_t>>;

// Raw scores are row-major with output_width() values per row. Every failure is a ModelError
// (InvalidInput); objects are immutable and may be shared between threads.
class Objective {
 public:
  virtual ~Objective() = default;

  virtual std::string_view name() const = 0;
  virtual ObjectiveTask task() const = 0;
  virtual std::size_t output_width() const = 0;
  virtual ScoreTransform score_transform() const = 0;
  virtual std::vector<double> initial_scores(std::span<const double> targets, OptionalWeights weights) const = 0;
  virtual std::vector<GradientPair> gradients(std::span<const double> targets, std::span<const double> raw,
                                              OptionalWeights weights, OptionalGroups groups) const = 0;
  // -G / (H + lambda), 0 when H + lambda <= 0.
  double leaf_weight(double gradient_sum, double hessian_sum, double lambda) const;
  virtual std::vector<double> transform_scores(std::span<const double> raw) const = 0;
  virtual MetricValue evaluate(std::span<const double> targets, std::span<const double> raw,
                               OptionalGroups groups) const = 0;
  std::vector<double> negative_gradients(std::span<const double> targets, std::span<const double> raw,
                                         OptionalWeights weights, OptionalGroups groups) const;
};

// Overflow-safe logistic function.
double sigmoid(double z) noexcept;

// The classification objective of a configuration ("multiclass_logloss requires at least two
// classes" for a class count below 2).
std::unique_ptr<Objective> make_classification_objective(ClassificationObjective objective, std::size_t class_count);

// Identity copy, sigmoid of every value, or the softmax of every run of `width` values.
std::vector<double> apply_score_transform(ScoreTransform transform, std::span<const double> raw, std::size_t width);

// One tree target and weight per row from output `output` of row-major pairs of `width` outputs:
// h' = max(h, 1e-12) (NaN too), target = -g / h', weight = h'. Rows in parallel.
void newton_step_targets(std::span<const GradientPair> pairs, std::size_t width, std::size_t output,
                         std::span<double> targets, std::span<double> weights);

// Shared validation steps (each throws the first failure).
void check_objective_targets_finite(std::span<const double> targets);
void check_objective_raw(std::span<const double> raw, std::size_t targets, std::size_t width);
void check_objective_weights(OptionalWeights weights, std::size_t targets);

}  // namespace vantrel::core
