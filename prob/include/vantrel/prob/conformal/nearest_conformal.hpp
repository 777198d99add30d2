#pragma once

// Locally adaptive conformal calibration on planar coordinates: every query point gets the
// conformal quantile of the absolute residuals of its nearest calibration rows.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/prob/validation.hpp"

namespace vantrel::prob {

// Neighbours rank by squared Euclidean distance, ties by row index; every query uses its
// min(neighbor_count, n) nearest rows. The distances come from the accelerator (single precision)
// when a backend other than "cpu" is selected (absent means "cpu") and queries × rows reaches
// 16384, else they are exact doubles. One quantile per query point, in query order; failures are
// ProbError.
std::vector<double> nearest_conformal_residual_quantiles(
    std::span<const double> actual, std::span<const double> prediction, std::span<const double> calibration_x,
    std::span<const double> calibration_y, std::span<const double> query_x, std::span<const double> query_y,
    std::uint64_t neighbor_count, const ConformalSplitLayout& layout, double alpha,
    std::optional<std::string_view> backend = std::nullopt);

}  // namespace vantrel::prob
