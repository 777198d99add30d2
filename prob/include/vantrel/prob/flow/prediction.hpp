#pragma once

// Prediction with a fitted conditional-flow head: per row a residual distribution (location and
// scale), scenario samples and marginal quantiles; across rows joint scenario paths and tail
// summaries; with actual values, scores of the distributions. Samples come from a fixed integer
// hash of the row and sample indices, so equal inputs always give equal results.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/prob/flow/head.hpp"
#include "vantrel/prob/rows.hpp"

namespace vantrel::prob {

struct ConditionalFlowPrediction {
  Matrix samples;                                   // rows × sample_count
  std::vector<double> log_likelihood;               // per row; zeros without actual values
  Matrix marginal_quantiles;                        // rows × levels, in level order
  Matrix joint_scenario_paths;                      // sample_count × rows: path j holds sample j of every row
  std::map<std::string, double> tail_risk_metrics;  // "expected_shortfall_low", "p05_mean", "p95_mean"
  std::map<std::string, double> metrics;            // scores against the actual values; empty without them
};

// Failures are ProbError.
ConditionalFlowPrediction predict_conditional_flow_head(const ConditionalFlowDistributionHead& head, RowsView hidden,
                                                        std::optional<std::span<const double>> actual = std::nullopt);

// From the location and raw scale of every row (the linear heads' outputs).
ConditionalFlowPrediction build_flow_prediction(const ConditionalFlowDistributionHead& head,
                                                std::span<const double> location, std::span<const double> raw_scale,
                                                std::optional<std::span<const double>> actual = std::nullopt);

// Reads the head from its JSON text, predicts and writes the prediction as compact JSON.
std::string predict_conditional_flow_json(std::string_view artifact_json, RowsView hidden,
                                          std::optional<std::span<const double>> actual = std::nullopt);

// Compact JSON: "samples", "log_likelihood", "marginal_quantiles", "joint_scenario_paths",
// "tail_risk_metrics", "metrics" in that order; non-finite numbers as null.
std::string conditional_flow_prediction_json(const ConditionalFlowPrediction& prediction);

}  // namespace vantrel::prob
