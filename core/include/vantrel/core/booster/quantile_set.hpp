#pragma once
// One boosted regressor per quantile level, fitted with the quantile loss at its level; predictions
// are made non-decreasing across the levels of every row.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/core/artifacts/records.hpp"
#include "vantrel/core/data/dataset.hpp"

namespace vantrel::core {

struct QuantilePredictionRow {
  std::vector<double> quantiles;
  std::vector<double> values;  // one per level, non-decreasing
};

// "quantile_" followed by the level with three decimals ("quantile_0.500").
std::string quantile_target_name(double level);

// Every failure is a ModelError (InvalidInput).
QuantileRegressorSet fit_quantile_set(const Dataset& dataset, std::span<const double> y,
                                      std::optional<std::span<const double>> sample_weight, TrainingConfig config,
                                      std::vector<double> quantiles,
                                      std::optional<std::string_view> backend_name = std::nullopt);

std::vector<QuantilePredictionRow> predict_quantile_set(const QuantileRegressorSet& set, const Dataset& dataset);
std::vector<QuantilePredictionRow> predict_quantile_set_cpu(const QuantileRegressorSet& set, const Dataset& dataset);

// The accelerated form itself: every model's additive components summed by one dense-layer call.
std::vector<QuantilePredictionRow> predict_quantile_set_dense(const QuantileRegressorSet& set, const Dataset& dataset,
                                                              const BackendSelection& selection);

// The row of one dataset row from the models' predictions, in model order.
QuantilePredictionRow quantile_prediction_row(std::span<const double> quantiles, std::vector<double> values);

}  // namespace vantrel::core
