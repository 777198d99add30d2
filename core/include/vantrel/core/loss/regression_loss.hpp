#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/core/config/loss_config.hpp"

namespace vantrel::core {

// Failures here are ModelError (InvalidInput) with the plain message.

// The start value of every row's raw prediction ("objective targets must be finite", ...).
double initial_prediction(const LossConfig& loss, std::span<const double> targets,
                          std::optional<std::span<const double>> weights);
// Checked weighted mean (L2/LogL2 start value).
double weighted_mean_prediction(std::span<const double> targets, std::optional<std::span<const double>> weights);
// Checked weighted alpha-quantile (Quantile start value).
double weighted_quantile_prediction(double alpha, std::span<const double> targets,
                                    std::optional<std::span<const double>> weights);

// One residual per index up to the shortest of the three; parallel over rows.
void compute_residuals(const LossConfig& loss, std::span<const double> targets,
                       std::span<const double> predictions, std::span<double> residuals);

// y + offset > 0 for every target.
bool check_log_l2_targets(std::span<const double> targets, double offset);
std::vector<double> transform_log_l2_targets(std::span<const double> targets, double offset);

// Robust IRLS weights in [0, 1], one per residual.
std::vector<double> huber_irls_weights(std::span<const double> residuals, double delta);

// Weighted quantile over the pairs (values[i], weights[i]) whose value is finite and weight finite and
// > 0, sorted ascending (IEEE total order, stable); the first value whose running weight reaches
// clamp(level, 0, 1) * total; the largest kept value if rounding never reaches it; 0 with no pair.
double weighted_quantile(std::span<const double> values, std::span<const double> weights, double level);
// The same over the given rows of the two arrays.
double weighted_quantile_rows(std::span<const double> values, std::span<const double> weights,
                              std::span<const std::size_t> rows, double level);
// weighted_quantile at 0.5, unit weights when none are given.
double weighted_median(std::span<const double> targets, std::optional<std::span<const double>> weights);

// Sum of w * |r - q| over the rows, q their weighted median; 0 for no rows.
double absolute_node_loss(std::span<const double> residuals, std::span<const double> weights,
                          std::span<const std::size_t> rows);
// Pinball loss around the rows' weighted alpha-quantile; 0 for no rows.
double pinball_node_loss(std::span<const double> residuals, std::span<const double> weights,
                         std::span<const std::size_t> rows, double alpha);

// Loss checks the regressor fit makes before its first round (`constant_leaves` = Constant leaves).
void validate_loss_for_fit(const LossConfig& loss, bool constant_leaves);

}  // namespace vantrel::core
