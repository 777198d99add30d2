#pragma once

// The arithmetic of the Theta method, shared by the per-series fit and by the grid selection, which
// evaluates the same expressions without rebuilding a record per candidate. Keeping one copy of each
// expression keeps the two bit for bit equal.

#include <cmath>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/local/algorithms/theta.hpp"

namespace vantrel::forecasting::detail {

// A list sum in order, starting from negative zero.
inline double list_sum(std::span<const double> values) {
  double sum = -0.0;
  for (double v : values) sum += v;
  return sum;
}

// Checks and indices of the seasonal decomposition; writes m indices into `indices`.
void theta_seasonal_indices(std::string_view series_id, std::span<const double> values,
                            const ThetaSeasonality& seasonality, std::span<double> indices);

// Adjusted value of row i.
inline double theta_adjust(double value, double index, ThetaSeasonalMode mode) {
  return mode == ThetaSeasonalMode::Multiplicative ? value / index : value - index;
}
inline double theta_reseasonalize(double value, double index, ThetaSeasonalMode mode) {
  return mode == ThetaSeasonalMode::Multiplicative ? value * index : value + index;
}

// Least-squares slope of the values on their index (0 when there is a single value).
double least_squares_slope(std::span<const double> values);

// slopes[j] = least_squares_slope(first j values) for j = 1 .. n-1 (slopes[0] unused, set to 0).
void prefix_least_squares_slopes(std::span<const double> values, std::span<double> slopes);

// Last value of simple exponential smoothing (f[n-1]) without storing the path.
inline double ses_last(std::span<const double> x, double alpha) {
  const double keep = 1.0 - alpha;
  double f = x[0];
  for (std::size_t i = 1; i < x.size(); ++i) f = x[i - 1] * alpha + f * keep;
  return f;
}

inline double theta_level(double last_adjusted, double last_smoothed, double alpha) {
  return last_adjusted * alpha + (1.0 - alpha) * last_smoothed;
}

// The forecast before reseasonalisation; `decay` is (1 - a)^n.
inline double theta_unadjusted_mean(double level, double slope, double theta, double alpha, double decay,
                                    std::uint64_t h) {
  const double a = 1.0 / alpha + static_cast<double>(h - 1);
  const double b = a - decay / alpha;
  const double c = slope * (1.0 - 1.0 / theta);
  return b * c + level;
}

// In-sample value of row j >= 1 (adjusted scale) from its smoothed value and the slope of rows < j.
inline double theta_in_sample_value(double smoothed, double prefix_slope, double theta, double alpha, double decay_j) {
  return smoothed + ((1.0 - 1.0 / theta) * prefix_slope) * (1.0 / alpha - decay_j / alpha);
}

}  // namespace vantrel::forecasting::detail
