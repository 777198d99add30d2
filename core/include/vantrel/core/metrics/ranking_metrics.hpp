#pragma once
// NDCG, mean average precision and mean reciprocal rank of predicted scores within query groups.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vantrel::core {

struct RankingMetrics {
  double ndcg = 0.0;
  double map = 0.0;
  double mrr = 0.0;
};

// All throw ModelError (InvalidInput) with the first failed check.
void validate_ranking_targets(std::span<const double> targets);
void validate_ranking_groups(std::span<const std::uint64_t> group_sizes, std::size_t rows);
// Validated groups as [start, end) row ranges.
std::vector<std::pair<std::size_t, std::size_t>> ranking_metric_group_ranges(std::span<const std::uint64_t> group_sizes,
                                                                             std::size_t rows);

RankingMetrics compute_ranking_metrics(std::span<const double> targets, std::span<const double> scores,
                                       std::span<const std::uint64_t> group_sizes);
double mean_ndcg(std::span<const double> targets, std::span<const double> scores,
                 std::span<const std::uint64_t> group_sizes);
double mean_average_precision(std::span<const double> targets, std::span<const double> scores,
                              std::span<const std::uint64_t> group_sizes);
double mean_reciprocal_rank(std::span<const double> targets, std::span<const double> scores,
                            std::span<const std::uint64_t> group_sizes);

}  // namespace vantrel::core
