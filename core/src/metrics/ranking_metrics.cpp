#include "vantrel/core/metrics/ranking_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "vantrel/core/error.hpp"
#include "vantrel/core/tree/builder/binning.hpp"

namespace vantrel::core {

namespace {

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

std::vector<std::size_t> ranked_order(std::span<const double> keys, std::size_t start, std::size_t end) {
  std::vector<std::size_t> rows(end - start);
  std::iota(rows.begin(), rows.end(), start);
  std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
    return total_order_key(keys[a]) > total_order_key(keys[b]);
  });
  return rows;
}

double gain(double target) { return std::exp2(std::max(target, 0.0)) - 1.0; }

double dcg(std::span<const double> targets, const std::vector<std::size_t>& order) {
  double sum = 0.0;
  for (std::size_t p = 0; p < order.size(); ++p) sum += gain(targets[order[p]]) / std::log2(static_cast<double>(p) + 2.0);
  return sum;
}

Ranges checked_ranges(std::span<const double> targets, std::span<const double> scores,
                      std::span<const std::uint64_t> group_sizes) {
  validate_ranking_targets(targets);
  if (scores.size() != targets.size()) throw_invalid_input("ranking scores length must match target length");
  for (const double s : scores) {
    if (!std::isfinite(s)) throw_invalid_input("ranking scores must be finite");
  }
  return ranking_metric_group_ranges(group_sizes, targets.size());
}

double ndcg_of(std::span<const double> targets, std::span<const double> scores, const Ranges& ranges) {
  double total = 0.0;
  for (const auto& [start, end] : ranges) {
    const double ideal = dcg(targets, ranked_order(targets, start, end));
    const double actual = dcg(targets, ranked_order(scores, start, end));
    total += ideal > 0.0 ? actual / ideal : 0.0;
  }
  return total / static_cast<double>(ranges.size());
}

double map_of(std::span<const double> targets, std::span<const double> scores, const Ranges& ranges) {
  double total = 0.0;
  for (const auto& [start, end] : ranges) {
    std::size_t relevant = 0;
    for (std::size_t r = start; r < end; ++r) relevant += targets[r] > 0.0 ? 1 : 0;
    if (relevant == 0) continue;
    const auto order = ranked_order(scores, start, end);
    double sum = 0.0;
    std::size_t seen = 0;
    for (std::size_t p = 0; p < order.size(); ++p) {
      if (targets[order[p]] > 0.0) {
        ++seen;
        sum += static_cast<double>(seen) / static_cast<double>(p + 1);
      }
    }
    total += sum / static_cast<double>(relevant);
  }
  return total / static_cast<double>(ranges.size());
}

double mrr_of(std::span<const double> targets, std::span<const double> scores, const Ranges& ranges) {
  double total = 0.0;
  for (const auto& [start, end] : ranges) {
    const auto order = ranked_order(scores, start, end);
    for (std::size_t p = 0; p < order.size(); ++p) {
      if (targets[order[p]] > 0.0) {
        total += 1.0 / static_cast<double>(p + 1);
        break;
      }
    }
  }
  return total / static_cast<double>(ranges.size());
}

}  // namespace

void validate_ranking_targets(std::span<const double> targets) {
  if (targets.empty()) throw_invalid_input("ranking targets must not be empty");
  for (const double t : targets) {
    if (!std::isfinite(t)) throw_invalid_input("ranking targets must be finite");
  }
}

void validate_ranking_groups(std::span<const std::uint64_t> group_sizes, std::size_t rows) {
  if (group_sizes.empty()) throw_invalid_input("ranking groups must not be empty");
  // The sum saturates so that it can be reported without wrapping.
  std::uint64_t sum = 0;
  for (const std::uint64_t size : group_sizes) {
    if (size == 0) throw_invalid_input("ranking group sizes must be positive");
    sum = size > UINT64_MAX - sum ? UINT64_MAX : sum + size;
  }
  if (sum != rows) {
    throw_invalid_input("ranking group sizes sum to " + std::to_string(sum) + ", but there are " +
                        std::to_string(rows) + " rows");
  }
}

Ranges ranking_metric_group_ranges(std::span<const std::uint64_t> group_sizes, std::size_t rows) {
  validate_ranking_groups(group_sizes, rows);
  Ranges ranges;
  ranges.reserve(group_sizes.size());
  std::size_t start = 0;
  for (const std::uint64_t size : group_sizes) {
    ranges.emplace_back(start, start + static_cast<std::size_t>(size));
    start += static_cast<std::size_t>(size);
  }
  return ranges;
}

RankingMetrics compute_ranking_metrics(std::span<const double> targets, std::span<const double> scores,
                                       std::span<const std::uint64_t> group_sizes) {
  const auto ranges = checked_ranges(targets, scores, group_sizes);
  return {ndcg_of(targets, scores, ranges), map_of(targets, scores, ranges), mrr_of(targets, scores, ranges)};
}

double mean_ndcg(std::span<const double> targets, std::span<const double> scores,
                 std::span<const std::uint64_t> group_sizes) {
  return ndcg_of(targets, scores, checked_ranges(targets, scores, group_sizes));
}

double mean_average_precision(std::span<const double> targets, std::span<const double> scores,
                              std::span<const std::uint64_t> group_sizes) {
  return map_of(targets, scores, checked_ranges(targets, scores, group_sizes));
}

double mean_reciprocal_rank(std::span<const double> targets, std::span<const double> scores,
                            std::span<const std::uint64_t> group_sizes) {
  return mrr_of(targets, scores, checked_ranges(targets, scores, group_sizes));
}

}  // namespace vantrel::core
