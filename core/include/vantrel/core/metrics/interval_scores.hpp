#pragma once
// Pinball loss, interval coverage and width, and the check of quantile levels.

#include <span>
#include <string_view>

namespace vantrel::core {

// Each throws ModelError (InvalidInput) with its first failed check.
void validate_paired_values(std::span<const double> first, std::string_view first_name,
                            std::span<const double> second, std::string_view second_name);
double compute_pinball_loss(std::span<const double> actual, std::span<const double> prediction, double quantile);
double compute_interval_coverage(std::span<const double> actual, std::span<const double> lower,
                                 std::span<const double> upper);
double compute_mean_interval_width(std::span<const double> lower, std::span<const double> upper);
void validate_quantile_levels(std::span<const double> quantiles);

}  // namespace vantrel::core
