#pragma once

// The small steps of the neural panel fit and forecast that work value by value: recency weights,
// seed offsets, the quantile output order, residual offsets and quantile values.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/neural/forecasting/neural_panel_config.hpp"
#include "vantrel/neural/forecasting/records.hpp"

namespace vantrel::neural {

// A level counts as the median within machine epsilon of 0.5.
inline constexpr double kMedianTolerance = 2.220446049250313e-16;

// The cosine recency weight of item `index` of `count` items in time order: the newest weighs 1, the
// oldest 0, 0.5 - 0.5 cos((1 - j / (count - 1)) pi) with j counted from the newest; a single item
// weighs 1.
double newer_sample_weight(std::size_t index, std::size_t count);

// Each series' values standardised, in ascending id order.
std::vector<std::pair<std::string, std::vector<double>>> standardized_series_values(
    const std::map<std::string, std::vector<double>>& series, const StandardScaler& scaler);

// 0.01 sin((seed + 1) (b + 1) 0.019) for the b-th name in ascending order (the lagged regressors).
std::vector<std::pair<std::string, double>> series_seed_offsets(const std::map<std::string, std::uint64_t>& names,
                                                                std::uint64_t seed);

// [0.5], then every level not within machine epsilon of 0.5, in the given order.
std::vector<double> build_quantile_output_order(std::span<const double> levels);

// The interpolated quantile of ascending values (at least one) at level q, clamped to [0, 1].
double interpolated_quantile(std::span<const double> sorted, double q);

// One offset per level from the ascending finite residuals and their median: 0 for the median
// level, never positive below it, never negative above it.
std::vector<double> quantile_residual_offsets(std::span<const double> levels, std::span<const double> residuals,
                                              double median);

// One value per requested level from the median: the fitted offset of a level within 1e-12 times
// the scale, else a fallback spread of 0.1 max(|median|, 1) per unit of distance from 0.5.
std::vector<double> quantile_values(std::span<const double> levels, double median, std::span<const double> fitted_levels,
                                    std::span<const double> offsets, double scale);

// A running maximum from the second value on (NaN left as it is), so the values never decrease.
void repair_quantile_order(std::vector<double>& values);

// The position of the first level within machine epsilon of 0.5, else 0.
std::size_t median_position(std::span<const double> levels);

// The covar_net input of lag histories: for each lagged regressor in name order, the last
// min(lags, available) values of its history (none when it has none).
std::vector<double> lagged_regressor_input_row(const NeuralPanelConfig& config,
                                               const std::map<std::string, std::vector<double>>& histories);

}  // namespace vantrel::neural
