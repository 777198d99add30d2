#include "vantrel/prob/conformal/split_conformal.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "conformal/quantile_rule.hpp"
#include "failure.hpp"
#include "parallel.hpp"
#include "total_order.hpp"
#include "vantrel/accel/interrupt.hpp"

namespace vantrel::prob {

namespace {

std::vector<double> residuals_of(std::span<const double> actual, std::span<const double> prediction) {
  std::vector<double> residuals(actual.size());
  detail::absolute_residuals(actual, prediction, residuals);
  return residuals;
}

}  // namespace

double conformal_residual_quantile(std::span<const double> residuals, double alpha) {
  check_alpha(alpha);
  check_finite_values(residuals, "residuals");
  if (residuals.empty()) detail::fail("residuals must contain at least one value");
  std::vector<double> values(residuals.begin(), residuals.end());
  return detail::conformal_order_statistic(values, alpha);
}

double split_conformal_residual_quantile(std::span<const double> actual, std::span<const double> prediction,
                                         const ConformalSplitLayout& layout, double alpha) {
  check_split_layout(layout);
  check_alpha(alpha);
  check_paired_values(actual, "actual", prediction, "prediction");
  // A difference that overflows is +inf, which the order puts last.
  std::vector<double> residuals = residuals_of(actual, prediction);
  return detail::conformal_order_statistic(residuals, alpha);
}

double weighted_conformal_residual_quantile(std::span<const double> actual, std::span<const double> prediction,
                                            std::span<const double> weights, double alpha,
                                            const ConformalSplitLayout& layout) {
  check_split_layout(layout);
  check_alpha(alpha);
  check_paired_values(actual, "actual", prediction, "prediction");
  check_paired_values(actual, "actual", weights, "weights");
  for (const double w : weights) {
    if (!(w > 0.0)) detail::fail("weights must be positive");
  }
  const std::vector<double> residuals = residuals_of(actual, prediction);
  // Stable: rows with equal residuals add their weights in row order.
  std::vector<std::size_t> order(residuals.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return detail::total_order_key(residuals[a]) < detail::total_order_key(residuals[b]);
  });
  double total = 0.0;
  for (const std::size_t i : order) total += weights[i];
  const double target = (1.0 - alpha) * total;
  double running = 0.0;
  for (const std::size_t i : order) {
    running += weights[i];
    if (target <= running) return residuals[i];
  }
  // The last running sum repeats the additions of the total, so the loop always returns.
  throw std::logic_error("weighted conformal running weight never reached its target");
}

std::map<std::string, double> group_conformal_residual_quantiles(std::span<const double> actual,
                                                                 std::span<const double> prediction,
                                                                 std::span<const std::string> groups, double alpha,
                                                                 const ConformalSplitLayout& layout) {
  check_split_layout(layout);
  check_alpha(alpha);
  check_paired_values(actual, "actual", prediction, "prediction");
  if (groups.size() != actual.size()) detail::fail("groups length must match actual length");
  // Each group's residuals in row order; labels compare by their bytes.
  std::map<std::string_view, std::vector<double>> by_label;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    by_label[groups[i]].push_back(std::fabs(actual[i] - prediction[i]));
  }
  std::vector<std::pair<std::string_view, std::vector<double>>> entries(std::make_move_iterator(by_label.begin()),
                                                                       std::make_move_iterator(by_label.end()));
  std::vector<double> quantiles(entries.size());
  detail::parallel_for_each(entries.size(), 1, [&](std::size_t g) {
    quantiles[g] = detail::conformal_order_statistic(entries[g].second, alpha);
  });
  std::map<std::string, double> result;
  for (std::size_t g = 0; g < entries.size(); ++g) result.emplace_hint(result.end(), entries[g].first, quantiles[g]);
  return result;
}

std::vector<double> rolling_origin_conformal_residual_quantiles(std::span<const double> actual,
                                                                std::span<const double> prediction,
                                                                std::span<const std::uint64_t> cutoffs, double alpha) {
  check_alpha(alpha);
  check_paired_values(actual, "actual", prediction, "prediction");
  if (cutoffs.empty()) detail::fail("cutoffs must contain at least one cutoff");
  const std::vector<double> residuals = residuals_of(actual, prediction);
  std::vector<double> scratch;
  scratch.reserve(residuals.size());
  std::vector<double> quantiles;
  quantiles.reserve(cutoffs.size());
  for (const std::uint64_t cutoff : cutoffs) {
    accel::check_interrupt();
    if (cutoff == 0 || cutoff > residuals.size()) detail::fail("each cutoff must be inside the calibration history");
    check_split_layout({1, 1, cutoff, cutoff});
    scratch.assign(residuals.begin(), residuals.begin() + static_cast<std::ptrdiff_t>(cutoff));
    quantiles.push_back(detail::conformal_order_statistic(scratch, alpha));
  }
  return quantiles;
}

}  // namespace vantrel::prob
