#include "vantrel/core/metrics/interval_scores.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "vantrel/core/error.hpp"

namespace vantrel::core {

namespace {

void check_all_finite(std::span<const double> values, std::string_view name) {
  for (const double v : values) {
    if (!std::isfinite(v)) throw_invalid_input(std::string(name) + " must contain only finite values");
  }
}

void check_ordered_bounds(std::span<const double> lower, std::span<const double> upper) {
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (lower[i] > upper[i]) throw_invalid_input("lower bounds must be less than or equal to upper bounds");
  }
}

}  // namespace

void validate_paired_values(std::span<const double> first, std::string_view first_name,
                            std::span<const double> second, std::string_view second_name) {
  check_all_finite(first, first_name);
  check_all_finite(second, second_name);
  const std::string names = std::string(first_name) + " and " + std::string(second_name);
  if (first.size() != second.size()) throw_invalid_input(names + " must have the same length");
  if (first.empty()) throw_invalid_input(names + " must contain at least one value");
}

double compute_pinball_loss(std::span<const double> actual, std::span<const double> prediction, double quantile) {
  if (!std::isfinite(quantile) || !(quantile > 0.0) || !(quantile < 1.0)) {
    throw_invalid_input("quantile must be finite and in (0, 1)");
  }
  validate_paired_values(actual, "actual", prediction, "prediction");
  double sum = 0.0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    sum += pinball_term(quantile, actual[i] - prediction[i]);
  }
  return sum / static_cast<double>(actual.size());
}

double compute_interval_coverage(std::span<const double> actual, std::span<const double> lower,
                                 std::span<const double> upper) {
  validate_paired_values(actual, "actual", lower, "lower");
  validate_paired_values(actual, "actual", upper, "upper");
  check_ordered_bounds(lower, upper);
  std::size_t covered = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) covered += lower[i] <= actual[i] && actual[i] <= upper[i] ? 1 : 0;
  return static_cast<double>(covered) / static_cast<double>(actual.size());
}

double compute_mean_interval_width(std::span<const double> lower, std::span<const double> upper) {
  validate_paired_values(lower, "lower", upper, "upper");
  check_ordered_bounds(lower, upper);
  double sum = 0.0;
  for (std::size_t i = 0; i < lower.size(); ++i) sum += upper[i] - lower[i];
  return sum / static_cast<double>(lower.size());
}

void validate_quantile_levels(std::span<const double> quantiles) {
  if (quantiles.empty()) throw_invalid_input("quantiles must contain at least one level");
  double previous = -std::numeric_limits<double>::infinity();
  for (const double q : quantiles) {
    if (!std::isfinite(q) || !(q > 0.0) || !(q < 1.0)) throw_invalid_input("quantile must be finite and in (0, 1)");
    if (!(q > previous)) throw_invalid_input("quantiles must be strictly increasing");
    previous = q;
  }
}

}  // namespace vantrel::core
