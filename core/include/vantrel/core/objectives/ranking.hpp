#pragma once
// The ranking objectives: a pairwise logistic loss over every ordered pair of a query group, and the
// same pairs weighted by the NDCG change of swapping them. Also the ranked probability score.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vantrel/core/objectives/objective.hpp"

namespace vantrel::core {

using RowRange = std::pair<std::size_t, std::size_t>;  // [start, end)

// Groups as row ranges; no sizes means one group of every row.
std::vector<RowRange> ranking_group_ranges(OptionalGroups groups, std::size_t n);

// DCG of rows [start, end) ordered by `values` descending (ties keep row order), to depth k.
double ranking_dcg(std::span<const double> values, std::size_t start, std::size_t end,
                   std::optional<std::size_t> depth = std::nullopt);

// Gain of a label: 2^max(y, 0) - 1.
double ranking_gain(double label);

std::vector<double> ranking_initial_scores(std::span<const double> targets, OptionalWeights weights);

// Per-row (gradient, Hessian). With `pair_probabilities`, the probability of the wrong order of each
// pair is taken from it in pair order (groups, then i, then j, all ascending).
std::vector<GradientPair> ranking_gradients(std::span<const double> targets, std::span<const double> raw,
                                            OptionalWeights weights, OptionalGroups groups, bool lambdarank,
                                            std::optional<std::span<const double>> pair_probabilities = std::nullopt);

// The number of ordered pairs (i, j) of one group with y_j < y_i, over all groups; saturates.
std::size_t ranking_pair_count(std::span<const double> targets, std::span<const RowRange> ranges);

double ranking_ndcg(std::span<const double> targets, std::span<const double> raw, OptionalGroups groups);

double ranked_probability_score(std::span<const double> probabilities, std::size_t observed_rank);

class RankingObjectiveBase : public Objective {
 public:
  ObjectiveTask task() const override { return ObjectiveTask::Ranking; }
  std::size_t output_width() const override { return 1; }
  ScoreTransform score_transform() const override { return ScoreTransform::Identity; }
  std::vector<double> initial_scores(std::span<const double> targets, OptionalWeights weights) const override {
    return ranking_initial_scores(targets, weights);
  }
  std::vector<double> transform_scores(std::span<const double> raw) const override { return {raw.begin(), raw.end()}; }
  MetricValue evaluate(std::span<const double> targets, std::span<const double> raw,
                       OptionalGroups groups) const override {
    return {"ndcg", ranking_ndcg(targets, raw, groups)};
  }
};

class PairwiseLogit final : public RankingObjectiveBase {
 public:
  std::string_view name() const override { return "pairwise_logit"; }
  std::vector<GradientPair> gradients(std::span<const double> targets, std::span<const double> raw,
                                      OptionalWeights weights, OptionalGroups groups) const override {
    return ranking_gradients(targets, raw, weights, groups, false);
  }
};

class LambdaRank final : public RankingObjectiveBase {
 public:
  std::string_view name() const override { return "lambdarank"; }
  std::vector<GradientPair> gradients(std::span<const double> targets, std::span<const double> raw,
                                      OptionalWeights weights, OptionalGroups groups) const override {
    return ranking_gradients(targets, raw, weights, groups, true);
  }
};

std::unique_ptr<Objective> make_ranking_objective(RankingObjective objective);

}  // namespace vantrel::core
