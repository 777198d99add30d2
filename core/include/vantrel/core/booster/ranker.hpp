#pragma once
// The learning-to-rank booster: Newton boosting of one score per row under a pairwise ranking
// objective over query groups, its prediction and its ranking metrics.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/core/artifacts/records.hpp"
#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/metrics/ranking_metrics.hpp"
#include "vantrel/core/objectives/objective.hpp"

namespace vantrel::core {

struct RankerConfig : TreeOptions {
  RankingObjective objective = RankingObjective::PairwiseLogit;
  std::optional<GraphLeafSmoothing> graph_leaf_smoothing;
};

struct Ranker {
  RankerConfig config;
  BackendSelection backend;
};

// Resolves dense and pair_scoring (plus csr_diffusion with graph leaf smoothing).
Ranker build_ranker(RankerConfig config, std::optional<std::string_view> backend_name = std::nullopt);

RankerModel fit_ranker(const Ranker& ranker, const Dataset& dataset, std::span<const double> y,
                       std::span<const std::uint64_t> group_sizes,
                       std::optional<std::span<const double>> sample_weight = std::nullopt);

// The ranking gradients, with the pairs' probabilities from the accelerator's pair scoring when the
// backend is not "cpu" and there are at least 16384 pairs.
std::vector<GradientPair> ranking_gradients_dispatch(bool lambdarank, std::span<const double> targets,
                                                     std::span<const double> raw, OptionalWeights weights,
                                                     OptionalGroups groups, const BackendSelection& selection);

// The accelerator's probability of the wrong order of every pair (groups, then i, then j ascending),
// from pair scoring of [s_j, 1] and [1, -s_i], in calls of at most `pairs_per_call` pairs.
std::vector<double> accelerated_pair_probabilities(std::span<const double> targets, std::span<const double> raw,
                                                   OptionalGroups groups, const BackendSelection& selection,
                                                   std::size_t pairs_per_call = std::size_t{1} << 20);

// The accelerated scores themselves (the dense layer over init score and scaled tree values).
std::vector<double> ranker_dense_scores(const RankerModel& model, const Dataset& dataset,
                                        const BackendSelection& selection);

std::vector<double> predict_ranker_scores(const RankerModel& model, const Dataset& dataset);
std::vector<double> predict_ranker_scores_accelerated(const RankerModel& model, const Dataset& dataset,
                                                      const BackendSelection& selection);
RankingMetrics compute_ranker_metrics(const RankerModel& model, const Dataset& dataset, std::span<const double> targets,
                                      std::span<const std::uint64_t> group_sizes);
bool ranker_requires_sparse_sets(const RankerModel& model);

// At most this many pairs go to the accelerator in one call, so that every pair's embedding ids stay
// far inside the 32 bits the kernels index with.
inline constexpr std::size_t kRankerPairsPerCall = std::size_t{1} << 20;

}  // namespace vantrel::core
