#pragma once

// Conformal residual quantiles: the half-width q of the symmetric interval [p − q, p + q] that
// split conformal prediction puts around a point forecast p, from absolute calibration residuals.
// The split layout is validated and otherwise takes no part: every row given is used. Failures are
// ProbError.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "vantrel/prob/validation.hpp"

namespace vantrel::prob {

// The k-th smallest residual, k = ceil((1 − alpha)·(m + 1)) clamped to [1, m].
double conformal_residual_quantile(std::span<const double> residuals, double alpha);

// The rule over |actual − prediction| of every row.
double split_conformal_residual_quantile(std::span<const double> actual, std::span<const double> prediction,
                                         const ConformalSplitLayout& layout, double alpha);

// The smallest residual, in ascending order, at which the running weight reaches (1 − alpha) of
// the total weight (both summed in that order). Weights must be positive.
double weighted_conformal_residual_quantile(std::span<const double> actual, std::span<const double> prediction,
                                            std::span<const double> weights, double alpha,
                                            const ConformalSplitLayout& layout);

// The split rule per group label (exact text equality), labels in ascending byte order.
std::map<std::string, double> group_conformal_residual_quantiles(std::span<const double> actual,
                                                                 std::span<const double> prediction,
                                                                 std::span<const std::string> groups, double alpha,
                                                                 const ConformalSplitLayout& layout);

// The split rule over rows [0, c) for every cutoff c, in the given order.
std::vector<double> rolling_origin_conformal_residual_quantiles(std::span<const double> actual,
                                                                std::span<const double> prediction,
                                                                std::span<const std::uint64_t> cutoffs, double alpha);

}  // namespace vantrel::prob
