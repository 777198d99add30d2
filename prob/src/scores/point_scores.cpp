#include "vantrel/prob/scores/point_scores.hpp"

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

// Covered weight and width mass of a range of rows.
struct CoverageSums {
  double covered = 0.0;
  double width = 0.0;
  friend CoverageSums operator+(const CoverageSums& a, const CoverageSums& b) {
    return {a.covered + b.covered, a.width + b.width};
  }
};

}  // namespace

double weighted_pinball_loss(std::span<const double> actual, std::span<const double> prediction, double quantile,
                             std::optional<std::string_view> backend, SampleWeights sample_weight) {
  check_paired_values(actual, "actual", prediction, "prediction");
  if (!in_open_unit_interval(quantile)) detail::fail("quantile must be finite and strictly between zero and one");
  const std::size_t n = actual.size();
  const auto selection = detail::select_for_operation(backend, AcceleratorOperation::Affine);
  const bool accelerated =
      detail::accelerates(selection, AcceleratorOperation::Affine, detail::saturating_product({2, n}));
  double total_weight = static_cast<double>(n);
  if (sample_weight) total_weight = check_sample_weights(actual, *sample_weight, "actual");
  if (!accelerated && !sample_weight) {
    return detail::from_core([&] { return core::compute_pinball_loss(actual, prediction, quantile); });
  }
  std::vector<double> residuals;
  if (accelerated) {
    std::vector<double> pairs;
    pairs.reserve(2 * n);
    detail::append_pairs(pairs, actual, prediction);
    residuals = detail::accelerated_differences(selection, pairs);
  }
  const auto residual = [&](std::size_t i) { return accelerated ? residuals[i] : actual[i] - prediction[i]; };
  const double sum = detail::parallel_sum<double>(n, [&](std::size_t i) {
    const double term = core::pinball_term(quantile, residual(i));
    return sample_weight ? (*sample_weight)[i] * term : term;
  });
  return sum / total_weight;
}

IntervalCoverage prob_interval_coverage(std::span<const double> actual, std::span<const double> lower,
                                        std::span<const double> upper, std::optional<std::string_view> backend,
                                        SampleWeights sample_weight) {
  check_paired_values(actual, "actual", lower, "lower");
  check_paired_values(actual, "actual", upper, "upper");
  const std::size_t n = actual.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (lower[i] > upper[i]) detail::fail("lower bounds must be less than or equal to upper bounds");
  }
  double total_weight = static_cast<double>(n);
  if (sample_weight) total_weight = check_sample_weights(actual, *sample_weight, "actual");
  const auto selection = detail::select_for_operation(backend, AcceleratorOperation::Affine);
  const bool accelerated =
      detail::accelerates(selection, AcceleratorOperation::Affine, detail::saturating_product({4, n}));
  // Differences to the lower bounds for every row, then to the upper bounds.
  std::vector<double> residuals;
  if (accelerated) {
    std::vector<double> pairs;
    pairs.reserve(4 * n);
    detail::append_pairs(pairs, actual, lower);
    detail::append_pairs(pairs, actual, upper);
    residuals = detail::accelerated_differences(selection, pairs);
  }
  const CoverageSums sums = detail::parallel_sum<CoverageSums>(n, [&](std::size_t i) {
    const double to_lower = accelerated ? residuals[i] : actual[i] - lower[i];
    const double to_upper = accelerated ? residuals[n + i] : actual[i] - upper[i];
    const bool covered = to_lower >= 0.0 && to_upper <= 0.0;
    if (!sample_weight) return CoverageSums{covered ? 1.0 : 0.0, to_lower - to_upper};
    const double w = (*sample_weight)[i];
    return CoverageSums{covered ? w : 0.0, w * (to_lower - to_upper)};
  });
  return {sums.covered / total_weight, sums.width / total_weight};
}

double interval_coverage_rate(std::span<const double> actual, std::span<const double> lower,
                              std::span<const double> upper, std::optional<std::string_view> backend,
                              SampleWeights sample_weight) {
  return prob_interval_coverage(actual, lower, upper, backend, sample_weight).coverage;
}

double mean_interval_width(std::span<const double> lower, std::span<const double> upper,
                           std::optional<std::string_view> backend, SampleWeights sample_weight) {
  return prob_interval_coverage(lower, lower, upper, backend, sample_weight).width;
}

double weighted_brier_score(std::span<const double> targets, std::span<const double> probabilities,
                            std::optional<std::string_view> backend, SampleWeights sample_weight) {
  check_paired_values(targets, "targets", probabilities, "probabilities");
  for (const double t : targets) {
    if (t != 0.0 && t != 1.0) detail::fail("targets must contain only zero and one");
  }
  for (const double p : probabilities) {
    if (!(p >= 0.0 && p <= 1.0)) detail::fail("probabilities must be between zero and one");
  }
  const std::size_t n = targets.size();
  double total_weight = static_cast<double>(n);
  if (sample_weight) total_weight = check_sample_weights(targets, *sample_weight, "targets");
  const auto selection = detail::select_for_operation(backend, AcceleratorOperation::Affine);
  const bool accelerated =
      detail::accelerates(selection, AcceleratorOperation::Affine, detail::saturating_product({2, n}));
  std::vector<double> residuals;
  if (accelerated) {
    std::vector<double> pairs;
    pairs.reserve(2 * n);
    detail::append_pairs(pairs, probabilities, targets);
    residuals = detail::accelerated_differences(selection, pairs);
  }
  const double sum = detail::parallel_sum<double>(n, [&](std::size_t i) {
    const double r = accelerated ? residuals[i] : probabilities[i] - targets[i];
    const double squared = r * r;
    return sample_weight ? squared * (*sample_weight)[i] : squared;
  });
  return sum / total_weight;
}

}  // namespace vantrel::prob
