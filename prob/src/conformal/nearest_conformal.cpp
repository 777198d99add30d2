#include "vantrel/prob/conformal/nearest_conformal.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "backend.hpp"
#include "conformal/quantile_rule.hpp"
#include "failure.hpp"
#include "parallel.hpp"
#include "total_order.hpp"

namespace vantrel::prob {

namespace {

using accel::AcceleratorOperation;

// (distance key, row): ordering these pairs ranks rows by distance, ties by row index.
using Ranked = std::pair<std::uint64_t, std::size_t>;

struct QueryScratch {
  std::vector<Ranked> ranked;
  std::vector<double> nearest;
};

// Distances of the accelerated path are computed for this many (query, row) pairs at a time.
constexpr std::size_t distance_block = std::size_t{1} << 24;

// The quantile of the residuals of the `count` best-ranked rows. Only the set of those rows
// matters to the quantile, so a partial selection stands in for sorting every row.
double quantile_of_nearest(QueryScratch& scratch, std::span<const double> residuals, std::size_t count, double alpha) {
  auto& ranked = scratch.ranked;
  if (count < ranked.size()) {
    std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(count), ranked.end());
  }
  scratch.nearest.clear();
  for (std::size_t r = 0; r < count; ++r) scratch.nearest.push_back(residuals[ranked[r].second]);
  check_finite_values(scratch.nearest, "residuals");
  return detail::conformal_order_statistic(scratch.nearest, alpha);
}

}  // namespace

std::vector<double> nearest_conformal_residual_quantiles(
    std::span<const double> actual, std::span<const double> prediction, std::span<const double> calibration_x,
    std::span<const double> calibration_y, std::span<const double> query_x, std::span<const double> query_y,
    std::uint64_t neighbor_count, const ConformalSplitLayout& layout, double alpha,
    std::optional<std::string_view> backend) {
  const auto selection = detail::select_for_operation(backend, AcceleratorOperation::PairwiseDistance);
  check_split_layout(layout);
  check_alpha(alpha);
  check_paired_values(actual, "actual", prediction, "prediction");
  check_paired_values(calibration_x, "calibration_x", calibration_y, "calibration_y");
  check_paired_values(calibration_x, "calibration_x", actual, "actual");
  check_paired_values(query_x, "query_x", query_y, "query_y");
  if (neighbor_count == 0) detail::fail("neighbor_count must be positive");

  const std::size_t n = actual.size();
  const std::size_t queries = query_x.size();
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(neighbor_count, n));
  std::vector<double> residuals(n);
  detail::absolute_residuals(actual, prediction, residuals);
  std::size_t pairs = 0;
  const bool large = __builtin_mul_overflow(queries, n, &pairs) || pairs >= detail::accelerated_workload;
  std::vector<double> quantiles(queries);
  const auto make_scratch = [&] {
    QueryScratch scratch;
    scratch.ranked.resize(n);
    scratch.nearest.reserve(count);
    return scratch;
  };

  if (selection.selected == "cpu" || !large) {
    if (count == n) {
      // Every query takes every row: one quantile serves them all.
      QueryScratch scratch = make_scratch();
      for (std::size_t i = 0; i < n; ++i) scratch.ranked[i] = {0, i};
      const double shared = quantile_of_nearest(scratch, residuals, count, alpha);
      std::fill(quantiles.begin(), quantiles.end(), shared);
      return quantiles;
    }
    detail::parallel_for_each_with(queries, 16, make_scratch, [&](std::size_t q, QueryScratch& scratch) {
      const double qx = query_x[q];
      const double qy = query_y[q];
      for (std::size_t i = 0; i < n; ++i) {
        const double dx = calibration_x[i] - qx;
        const double dy = calibration_y[i] - qy;
        scratch.ranked[i] = {detail::total_order_key(dx * dx + dy * dy), i};
      }
      quantiles[q] = quantile_of_nearest(scratch, residuals, count, alpha);
    });
    return quantiles;
  }

  std::vector<float> right(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    right[2 * i] = static_cast<float>(calibration_x[i]);
    right[2 * i + 1] = static_cast<float>(calibration_y[i]);
  }
  // Queries go to the accelerator in blocks, which bounds the distance matrix held at once; each
  // distance depends only on its own pair, so the blocks change nothing in the result.
  const std::size_t block = std::max<std::size_t>(1, distance_block / n);
  std::vector<float> left;
  for (std::size_t start = 0; start < queries; start += block) {
    const std::size_t stop = std::min(queries, start + block);
    left.resize(2 * (stop - start));
    for (std::size_t q = start; q < stop; ++q) {
      left[2 * (q - start)] = static_cast<float>(query_x[q]);
      left[2 * (q - start) + 1] = static_cast<float>(query_y[q]);
    }
    const std::vector<float> distances = detail::pairwise_squared_distances(selection, left, right);
    detail::parallel_for_each_with(stop - start, 16, make_scratch, [&](std::size_t local, QueryScratch& scratch) {
      const float* row = distances.data() + local * n;
      for (std::size_t i = 0; i < n; ++i) scratch.ranked[i] = {detail::total_order_key(row[i]), i};
      quantiles[start + local] = quantile_of_nearest(scratch, residuals, count, alpha);
    });
  }
  return quantiles;
}

}  // namespace vantrel::prob
