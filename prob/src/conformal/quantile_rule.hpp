#pragma once

// The conformal order statistic, shared by every conformal operation.

#include <span>

namespace vantrel::prob::detail {

// The k-th smallest of m ≥ 1 values in the IEEE total order, k = ceil((1 − alpha)·(m + 1))
// converted with saturation and clamped to [1, m]. The values are reordered in place; only the
// order statistic is needed, so a selection replaces the full sort with the same result.
double conformal_order_statistic(std::span<double> values, double alpha);

// |actual − prediction| of every row.
void absolute_residuals(std::span<const double> actual, std::span<const double> prediction, std::span<double> out);

}  // namespace vantrel::prob::detail
