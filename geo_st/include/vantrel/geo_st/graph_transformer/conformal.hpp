#pragma once

// Split-conformal intervals around a graph transformer forecast: per forecast step, the conformal
// quantile of the pooled absolute calibration residuals of every origin and node.

#include <cstdint>
#include <vector>

#include "vantrel/geo_st/graph_transformer/config.hpp"

namespace vantrel::geo_st {

using CalibrationArray = std::vector<std::vector<std::vector<double>>>;  // [origin][step][node]

struct GraphTransformerConformalForecast {
  std::vector<std::vector<double>> lower;
  std::vector<std::vector<double>> median;
  std::vector<std::vector<double>> upper;
  std::vector<double> radius_by_horizon;
  std::vector<double> calibration_coverage_by_horizon;
  std::vector<std::uint64_t> calibration_count_by_horizon;

  friend bool operator==(const GraphTransformerConformalForecast&, const GraphTransformerConformalForecast&) = default;
};

// The radius of a step is the k-th smallest of its N scores, k = ceil((N + 1)(1 - alpha)) clamped
// to [1, N]; with (N + 1)(1 - alpha) > N that is the largest score, and the reported coverage says
// what the calibration scores reach.
GraphTransformerConformalForecast predict_conformal(const CalibrationArray& actual, const CalibrationArray& median,
                                                    const std::vector<std::vector<double>>& forecast, double alpha);

GraphTransformerConformalForecast predict_with_conformal_intervals(const PaperGraphTransformerForecaster& model,
                                                                   std::uint64_t horizon,
                                                                   const CalibrationArray& calibration_actual,
                                                                   const CalibrationArray& calibration_median,
                                                                   double alpha);

// The record as compact JSON, keys in field order.
std::string conformal_forecast_json(const GraphTransformerConformalForecast& forecast);

}  // namespace vantrel::geo_st
