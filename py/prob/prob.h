// The probabilistic scoring, conformal calibration, rank and portfolio functions, referenced by the
// registration table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/function_def.h"

namespace vantrel::py::prob {

// Probabilistic scores.
extern const FunctionDef& prob_pinball_loss_value;
extern const FunctionDef& prob_interval_coverage_value;
extern const FunctionDef& prob_mean_interval_width_value;
extern const FunctionDef& prob_brier_score_value;
extern const FunctionDef& prob_crps_approximation_value;
extern const FunctionDef& prob_weighted_interval_score_value;
extern const FunctionDef& prob_pit_bins_value;

// Conformal residual quantiles and the calibration report.
extern const FunctionDef& prob_split_conformal_residual_quantile_value;
extern const FunctionDef& prob_weighted_conformal_residual_quantile_value;
extern const FunctionDef& prob_group_conformal_residual_quantiles_value;
extern const FunctionDef& prob_rolling_origin_conformal_residual_quantiles_value;
extern const FunctionDef& prob_nearest_conformal_residual_quantiles_value;
extern const FunctionDef& prob_benchmark_calibration_report_fields_value;

// Rank buckets, hit rates and calibration.
extern const FunctionDef& rank_buckets_value;
extern const FunctionDef& rank_hit_rates_value;
extern const FunctionDef& rank_probability_calibration_value;
extern const FunctionDef& calibrated_rank_bucket_probabilities_value;

// Portfolios.
extern const FunctionDef& rank_scored_assets_value;
extern const FunctionDef& rank_portfolio_summary_value;
extern const FunctionDef& rank_portfolio_decision_loss_value;
extern const FunctionDef& extreme_portfolio_decisions_value;
extern const FunctionDef& portfolio_summary_value;

// Optional arguments as the engines take them: views of the call's own copies.
inline std::optional<std::string_view> backend_view(const std::optional<std::string>& backend) {
  if (!backend) return std::nullopt;
  return std::string_view(*backend);
}

inline std::optional<std::span<const double>> values_view(const std::optional<std::vector<double>>& values) {
  if (!values) return std::nullopt;
  return std::span<const double>(*values);
}

}  // namespace vantrel::py::prob
