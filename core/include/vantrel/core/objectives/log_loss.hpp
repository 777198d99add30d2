#pragma once
// The classification objectives: binary log-loss on one sigmoid score, multi-class log-loss on one
// softmax score per class.

#include "vantrel/core/objectives/objective.hpp"

namespace vantrel::core {

class BinaryLogLoss final : public Objective {
 public:
  std::string_view name() const override { return "binary_logloss"; }
  ObjectiveTask task() const override { return ObjectiveTask::BinaryClassification; }
  std::size_t output_width() const override { return 1; }
  ScoreTransform score_transform() const override { return ScoreTransform::Sigmoid; }
  std::vector<double> initial_scores(std::span<const double> targets, OptionalWeights weights) const override;
  std::vector<GradientPair> gradients(std::span<const double> targets, std::span<const double> raw,
                                      OptionalWeights weights, OptionalGroups groups) const override;
  std::vector<double> transform_scores(std::span<const double> raw) const override;
  MetricValue evaluate(std::span<const double> targets, std::span<const double> raw,
                       OptionalGroups groups) const override;
};

class MulticlassLogLoss final : public Objective {
 public:
  explicit MulticlassLogLoss(std::size_t class_count) : class_count_(class_count) {}
  std::size_t class_count() const noexcept { return class_count_; }

  std::string_view name() const override { return "multiclass_logloss"; }
  ObjectiveTask task() const override { return ObjectiveTask::MulticlassClassification; }
  std::size_t output_width() const override { return class_count_; }
  ScoreTransform score_transform() const override { return ScoreTransform::Softmax; }
  std::vector<double> initial_scores(std::span<const double> targets, OptionalWeights weights) const override;
  std::vector<GradientPair> gradients(std::span<const double> targets, std::span<const double> raw,
                                      OptionalWeights weights, OptionalGroups groups) const override;
  std::vector<double> transform_scores(std::span<const double> raw) const override;
  MetricValue evaluate(std::span<const double> targets, std::span<const double> raw,
                       OptionalGroups groups) const override;

 private:
  std::size_t class_count_;
};

}  // namespace vantrel::core
