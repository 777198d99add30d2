#pragma once
// Pinball loss, interval coverage and width, and the check of quantile levels.

#include <algorithm>
#include <span>
#include <string_view>

namespace vantrel::core {

// The pinball loss of one residual (actual − prediction) at a quantile level; every pinball-based
// score adds these terms.
inline double pinball_term(double quantile, double residual) {
  return std::max(quantile * residual, (quantile - 1.0) * residual);
}

// Each throws ModelError (InvalidInput) with its first failed check.
void validate_paired_values(std::span<const double> first, std::string_view first_name,
                            std::span<const double> second, std::string_view second_name);
double compute_pinball_loss(std::span<const double> actual, std::span<const double> prediction, double quantile);
double compute_interval_coverage(std::span<const double> actual, std::span<const double> lower,
                                 std::span<const double> upper);
double compute_mean_interval_width(std::span<const double> lower, std::span<const double> upper);
void validate_quantile_levels(std::span<const double> quantiles);

}  // namespace vantrel::core
