#include "vantrel/core/objectives/ranking.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "vantrel/core/error.hpp"
#include "vantrel/core/tree/builder/binning.hpp"

namespace vantrel::core {

namespace {

// Rows [start, end) by key descending in IEEE total order; equal keys keep row order.
std::vector<std::size_t> descending_rows(std::span<const double> keys, std::size_t start, std::size_t end) {
  std::vector<std::size_t> rows(end - start);
  std::iota(rows.begin(), rows.end(), start);
  std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
    return total_order_key(keys[a]) > total_order_key(keys[b]);
  });
  return rows;
}

double discount(std::size_t position) { return 1.0 / std::log2(static_cast<double>(position) + 2.0); }

}  // namespace

double ranking_gain(double label) { return std::exp2(std::max(label, 0.0)) - 1.0; }

std::vector<RowRange> ranking_group_ranges(OptionalGroups groups, std::size_t n) {
  if (!groups) return {{0, n}};
  std::vector<RowRange> ranges;
  ranges.reserve(groups->size());
  std::size_t end = 0;
  for (const std::uint64_t size : *groups) {
    if (size == 0) throw_invalid_input("ranking groups must be positive sizes");
    if (size > n - end) throw_invalid_input("ranking group sizes exceed target length");
    ranges.emplace_back(end, end + static_cast<std::size_t>(size));
    end += static_cast<std::size_t>(size);
  }
  if (end != n) throw_invalid_input("ranking group sizes must sum to target length");
  return ranges;
}

double ranking_dcg(std::span<const double> values, std::size_t start, std::size_t end, std::optional<std::size_t> depth) {
  if (end <= start) return 0.0;
  const auto order = descending_rows(values, start, end);
  const std::size_t limit = std::min(depth.value_or(order.size()), order.size());
  double dcg = 0.0;
  for (std::size_t p = 0; p < limit; ++p) dcg += ranking_gain(values[order[p]]) * discount(p);
  return dcg;
}

std::vector<double> ranking_initial_scores(std::span<const double> targets, OptionalWeights weights) {
  check_objective_targets_finite(targets);
  check_objective_weights(weights, targets.size());
  return {0.0};
}

std::size_t ranking_pair_count(std::span<const double> targets, std::span<const RowRange> ranges) {
  std::size_t count = 0;
  for (const auto& [start, end] : ranges) {
    for (std::size_t i = start; i < end; ++i) {
      for (std::size_t j = start; j < end; ++j) {
        if (targets[j] < targets[i]) {
          if (count == std::numeric_limits<std::size_t>::max()) return count;
          ++count;
        }
      }
    }
  }
  return count;
}

std::vector<GradientPair> ranking_gradients(std::span<const double> targets, std::span<const double> raw,
                                            OptionalWeights weights, OptionalGroups groups, bool lambdarank,
                                            std::optional<std::span<const double>> pair_probabilities) {
  check_objective_targets_finite(targets);
  check_objective_raw(raw, targets.size(), 1);
  check_objective_weights(weights, targets.size());
  const auto ranges = ranking_group_ranges(groups, targets.size());
  std::vector<GradientPair> out(targets.size());
  std::vector<std::size_t> position(lambdarank ? targets.size() : 0, 0);
  std::size_t used = 0;
  // One group's pairs touch only the group's rows, in a fixed order.
  auto group_gradients = [&](std::size_t start, std::size_t end) {
    if (end - start < 2) return;
    double idcg = 0.0;
    if (lambdarank) {
      idcg = ranking_dcg(targets, start, end);
      const auto order = descending_rows(raw, start, end);
      for (std::size_t p = 0; p < order.size(); ++p) position[order[p]] = p;
    }
    const bool ndcg_weighting = lambdarank && idcg > 0.0;
    for (std::size_t i = start; i < end; ++i) {
      for (std::size_t j = start; j < end; ++j) {
        if (!(targets[j] < targets[i])) continue;
        const double d = raw[i] - raw[j];
        double rho;
        if (pair_probabilities) {
          if (used >= pair_probabilities->size()) {
            throw_invalid_input("accelerated pair probabilities are shorter than ranking pairs");
          }
          rho = (*pair_probabilities)[used++];
        } else if (d > 0.0) {
          const double e = std::exp(-d);
          rho = e / (1.0 + e);
        } else {
          rho = 1.0 / (std::exp(d) + 1.0);
        }
        const double pw = weights ? ((*weights)[i] + (*weights)[j]) * 0.5 : 1.0;
        double delta = 1.0;
        if (ndcg_weighting) {
          delta = std::fabs((discount(position[i]) - discount(position[j])) *
                            (ranking_gain(targets[i]) - ranking_gain(targets[j]))) /
                  idcg;
        }
        const double lambda = pw * delta * rho;
        out[i].gradient -= lambda;
        out[i].hessian += lambda * (1.0 - rho);
        out[j].gradient += lambda;
        out[j].hessian += lambda * (1.0 - rho);
      }
    }
  };
  if (pair_probabilities) {
    // The given probabilities are read in pair order across groups.
    for (const auto& [start, end] : ranges) group_gradients(start, end);
  } else {
    // Groups write disjoint rows (gradients and positions), so they run in parallel.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ranges.size(), 16), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t g = r.begin(); g < r.end(); ++g) group_gradients(ranges[g].first, ranges[g].second);
    });
  }
  if (pair_probabilities && used != pair_probabilities->size()) {
    throw_invalid_input("accelerated pair probabilities do not match ranking pairs");
  }
  return out;
}

double ranking_ndcg(std::span<const double> targets, std::span<const double> raw, OptionalGroups groups) {
  check_objective_targets_finite(targets);
  check_objective_raw(raw, targets.size(), 1);
  const auto ranges = ranking_group_ranges(groups, targets.size());
  if (ranges.empty()) return 0.0;
  double total = 0.0;
  for (const auto& [start, end] : ranges) {
    const auto order = descending_rows(raw, start, end);
    double dcg = 0.0;
    for (std::size_t p = 0; p < order.size(); ++p) dcg += ranking_gain(targets[order[p]]) / std::log2(static_cast<double>(p) + 2.0);
    const double idcg = ranking_dcg(targets, start, end);
    total += idcg > 0.0 ? dcg / idcg : 0.0;
  }
  return total / static_cast<double>(ranges.size());
}

double ranked_probability_score(std::span<const double> probabilities, std::size_t observed_rank) {
  if (probabilities.empty()) throw_invalid_input("probabilities must not be empty");
  double sum = 0.0;
  for (const double p : probabilities) {
    if (!std::isfinite(p) || p < 0.0) throw_invalid_input("probabilities must be finite and non-negative");
    sum += p;
  }
  if (std::fabs(sum - 1.0) > 1e-9) throw_invalid_input("probabilities must sum to 1");
  if (observed_rank >= probabilities.size()) throw_invalid_input("observed_rank must be inside probabilities");
  if (probabilities.size() == 1) return 0.0;
  double cumulative = 0.0;
  double score = 0.0;
  for (std::size_t m = 0; m + 1 < probabilities.size(); ++m) {
    cumulative += probabilities[m];
    const double observed = m >= observed_rank ? 1.0 : 0.0;
    const double diff = cumulative - observed;
    score += diff * diff;
  }
  return score / static_cast<double>(probabilities.size() - 1);
}

std::unique_ptr<Objective> make_ranking_objective(RankingObjective objective) {
  if (objective == RankingObjective::LambdaRank) return std::make_unique<LambdaRank>();
  return std::make_unique<PairwiseLogit>();
}

}  // namespace vantrel::core
