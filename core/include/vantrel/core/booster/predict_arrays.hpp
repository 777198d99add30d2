#pragma once

#include <optional>
#include <span>
#include <vector>

#include "vantrel/core/booster/predict.hpp"

namespace vantrel::core {

// predict_arrays of the regressor: checks, then the cheapest path the model allows (constant,
// stumps, flat trees, general routing). Throws ModelError (InvalidInput) on a failed check.
std::vector<double> predict_regressor_arrays(const Model& model, const PredictionArrays& input);

std::optional<double> constant_model_prediction(const Model& model);
std::optional<std::vector<Stump>> extract_stumps(std::span<const Tree> trees);
std::optional<std::vector<FlatTree>> flatten_model_trees(std::span<const Tree> trees);

std::vector<double> predict_stumps_arrays(const Model& model, const PredictionArrays& input,
                                          std::span<const Stump> stumps);
std::vector<double> predict_flat_arrays(const FlatModel& model, const PredictionArrays& input);
std::vector<double> predict_trees_arrays(const Model& model, const PredictionArrays& input);
void finish_array_predictions(std::span<double> values, PredictionTransform transform);

}  // namespace vantrel::core
