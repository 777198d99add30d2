#include "vantrel/prob/scores/distribution_scores.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "backend.hpp"
#include "failure.hpp"
#include "parallel.hpp"
#include "scores/residual_pairs.hpp"
#include "sizes.hpp"
#include "vantrel/core/metrics/interval_scores.hpp"
#include "vantrel/prob/validation.hpp"

namespace vantrel::prob {

namespace {

using accel::AcceleratorOperation;

void check_interval(std::span<const double> actual, const CentralInterval& interval) {
  check_alpha(interval.alpha);
  check_paired_values(actual, "actual", interval.lower, "lower");
  check_paired_values(actual, "actual", interval.upper, "upper");
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (interval.lower[i] > interval.upper[i]) detail::fail("lower bounds must be less than or equal to upper bounds");
  }
}

}  // namespace

double crps_from_quantiles(std::span<const double> actual, std::span<const double> quantiles, RowsView predictions,
                           std::optional<std::string_view> backend) {
  check_quantile_rows(actual, quantiles, predictions);
  const std::size_t n = actual.size();
  const std::size_t m = quantiles.size();
  const auto selection = detail::select_for_operation(backend, AcceleratorOperation::Affine);
  const bool accelerated =
      detail::accelerates(selection, AcceleratorOperation::Affine, detail::saturating_product({2, n, m}));
  double sum = 0.0;
  if (!accelerated) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::span<const double> row = predictions[i];
      for (std::size_t j = 0; j < m; ++j) sum = sum + 2.0 * core::pinball_term(quantiles[j], actual[i] - row[j]);
    }
  } else {
    std::vector<double> pairs;
    pairs.reserve(2 * n * m);
    for (std::size_t i = 0; i < n; ++i) {
      const std::span<const double> row = predictions[i];
      for (std::size_t j = 0; j < m; ++j) {
        pairs.push_back(actual[i]);
        pairs.push_back(row[j]);
      }
    }
    const std::vector<double> residuals = detail::accelerated_differences(selection, pairs);
    const double half = detail::parallel_sum<double>(
        n * m, [&](std::size_t k) { return core::pinball_term(quantiles[k % m], residuals[k]); });
    sum = half + half;
  }
  return sum / static_cast<double>(n * m);
}

double weighted_interval_score(std::span<const double> actual, std::span<const double> median,
                               std::span<const CentralInterval> intervals, std::optional<std::string_view> backend) {
  check_paired_values(actual, "actual", median, "median");
  if (intervals.empty()) detail::fail("intervals must contain at least one central interval");
  for (const CentralInterval& interval : intervals) check_interval(actual, interval);
  const std::size_t n = actual.size();
  const std::size_t k = intervals.size();
  const auto selection = detail::select_for_operation(backend, AcceleratorOperation::Affine);
  const bool accelerated = detail::accelerates(selection, AcceleratorOperation::Affine,
                                               detail::saturating_product({2, n, detail::saturating_sum(detail::saturating_product({2, k}), 1)}));
  double total = 0.0;
  double term_weights = 0.5;
  if (!accelerated) {
    double absolute_errors = 0.0;
    for (std::size_t i = 0; i < n; ++i) absolute_errors += std::fabs(actual[i] - median[i]);
    total = 0.5 * absolute_errors;
    for (const CentralInterval& interval : intervals) {
      const double a = interval.alpha;
      for (std::size_t i = 0; i < n; ++i) {
        const double y = actual[i];
        const double l = interval.lower[i];
        const double u = interval.upper[i];
        const double below = l > y ? ((l - y) * 2.0) / a : 0.0;
        const double above = u < y ? ((y - u) * 2.0) / a : 0.0;
        total = total + (((u - l) + below) + above) * (a * 0.5);
      }
      term_weights = term_weights + a * 0.5;
    }
  } else {
    // Differences to the median for every row, then per interval to its lower and its upper bounds.
    std::vector<double> pairs;
    pairs.reserve(2 * n * (2 * k + 1));
    detail::append_pairs(pairs, actual, median);
    for (const CentralInterval& interval : intervals) {
      detail::append_pairs(pairs, actual, interval.lower);
      detail::append_pairs(pairs, actual, interval.upper);
    }
    const std::vector<double> d = detail::accelerated_differences(selection, pairs);
    total = 0.5 * detail::parallel_sum<double>(n, [&](std::size_t i) { return std::fabs(d[i]); });
    for (std::size_t c = 0; c < k; ++c) {
      const double a = intervals[c].alpha;
      const double* to_lower = d.data() + n * (1 + 2 * c);
      const double* to_upper = to_lower + n;
      const double q = detail::parallel_sum<double>(n, [&](std::size_t i) {
        const double dl = to_lower[i];
        const double du = to_upper[i];
        return ((std::max(-dl, 0.0) * 2.0) / a + (dl - du)) + (std::max(du, 0.0) * 2.0) / a;
      });
      total = total + q * (a * 0.5);
      term_weights = term_weights + a * 0.5;
    }
  }
  return total / (term_weights * static_cast<double>(n));
}

}  // namespace vantrel::prob
