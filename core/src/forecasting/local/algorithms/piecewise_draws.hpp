#pragma once

// The seeded trend draws written into a caller's buffer, and the total-order sort of draw lists:
// the steps of one series reuse their buffers.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "forecasting/local/algorithms/total_order.hpp"
#include "vantrel/forecasting/local/configuration.hpp"

namespace vantrel::forecasting::detail {

// draw_trend_uncertainty_samples into `out` (resized to uncertainty_samples).
void draw_trend_uncertainty_into(const PiecewiseLinearSeasonalConfig& config, std::uint64_t hash, std::uint64_t h,
                                 double g, double w, std::vector<double>& out);

// Refuses, before any step, uncertainty_samples whose two draw lists per step (on every thread of
// the pool) the machine's memory cannot hold.
void check_trend_draw_room(const PiecewiseLinearSeasonalConfig& config);

// Ascending in the total order of doubles (negative NaN first, positive NaN last).
inline void sort_draws(std::vector<double>& draws) {
  std::sort(draws.begin(), draws.end(), [](double a, double b) { return total_order_compare(a, b) < 0; });
}

}  // namespace vantrel::forecasting::detail
