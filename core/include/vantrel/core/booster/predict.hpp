#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/core/booster/model.hpp"
#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/tree/routing.hpp"

namespace vantrel::core {

// All failures are ModelError (InvalidInput). Rows are processed in parallel on the current oneTBB
// arena (the caller's pool); results are in row order and do not depend on the thread count.

// CPU path, or the recorded backend when the model's training configuration carries one.
std::vector<double> predict_regressor(const Model& model, const Dataset& dataset);
std::vector<double> predict_regressor_accelerated(const Model& model, const Dataset& dataset,
                                                  const BackendSelection& selection);
std::vector<double> predict_regressor_with_backend(const Model& model, const Dataset& dataset,
                                                   std::string_view backend_name);
// The CPU path itself (no backend consulted).
std::vector<double> predict_regressor_cpu(const Model& model, const Dataset& dataset);

double predict_model_row(const Model& model, const Dataset& dataset, std::size_t row);

// Per row [init_prediction, lr * output_1, ..., lr * output_T] (no transform).
std::vector<std::vector<double>> predict_regressor_additive(const Model& model, const Dataset& dataset);

// The NumPy input: `values` row-major rows x cols; per sparse-set column its offsets and ids. Views
// only: nothing is copied.
struct PredictionArrays {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::span<const double> values;
  std::span<const IdColumnView> sparse_offsets;
  std::span<const IdColumnView> sparse_ids;
};

void check_prediction_arrays(const Model& model, const PredictionArrays& input);
// Shape, width and finiteness only (the first three checks of check_prediction_arrays).
void check_prediction_matrix(const Model& model, std::size_t rows, std::size_t cols, std::span<const double> values);
std::vector<std::vector<double>> predict_regressor_additive_arrays(const Model& model, const PredictionArrays& input);

std::optional<FlatModel> compile_flat_trees(const Model& model);
double predict_flat_row(const FlatModel& model, const double* row);
// Block b covers rows b * 16384 ...; adds every flat tree's scaled output to each row of `block`.
void add_flat_trees_block(const FlatModel& model, std::size_t block_index, std::span<double> block,
                          std::size_t cols, std::span<const double> values);

// Kernels shared by the fits.
bool any_non_finite(std::span<const double> values);
// predictions[i] = outputs[i] * learning_rate + predictions[i] for i below the shorter length.
void add_scaled_tree_output(std::span<double> predictions, std::span<const double> outputs, double learning_rate);
// (sum w * (p - y)^2, sum w), summed per fixed 16384-row chunk and combined in chunk order.
std::pair<double, double> weighted_squared_error_sums(std::span<const double> predictions,
                                                      std::span<const double> targets,
                                                      std::span<const double> weights);

// The accelerator's sum of tree-output rows: inputs is rows x width single-precision values; returns
// one sum per row. Throws ModelError (InvalidInput) with the accelerator's text.
std::vector<float> accelerated_row_sums(const BackendSelection& selection, std::vector<float> inputs,
                                        std::size_t rows, std::size_t width);

// Widens each accelerated sum back to double and applies the model's transform.
void accelerated_outputs_to_predictions(std::span<const float> outputs, const Model& model,
                                        std::span<double> predictions);

// learning_rate * value of the row in each tree, after an optional leading value, in single precision.
std::vector<float> tree_outputs_row(std::optional<double> leading, std::span<const Tree> trees,
                                    double learning_rate, std::span<const double> row);

// The classifier's row for the dense layer: its initial margins, then learning_rate * the row's value
// in every tree of every round (rounds in order, trees in order), in single precision.
std::vector<float> classifier_outputs_row(std::span<const double> init_margins,
                                          std::span<const std::vector<Tree>> rounds, double learning_rate,
                                          std::span<const double> row);

// Whether any tree of any classifier round uses list-valued sparse splits.
bool classifier_requires_sparse_sets(std::span<const std::vector<Tree>> rounds);

}  // namespace vantrel::core
