#pragma once
// Small pieces of the classifier's fit and prediction, and the row-parallel score update.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/objectives/objective.hpp"
#include "vantrel/core/tree/node.hpp"

namespace vantrel::core {

// A class index from a class target: NaN and negatives give 0, values of 2^64 and more the largest
// index, others are truncated.
std::uint64_t class_index(double target) noexcept;

// Per row: sample weight x the class weight of the row's class.
std::vector<double> class_weighted_sample_weights(std::span<const double> sample_weights,
                                                  std::span<const double> targets,
                                                  std::span<const double> class_weights);

// a, a + 1, ..., b - 1 (empty when b <= a).
std::vector<double> class_index_values(std::uint64_t a, std::uint64_t b);

// Multi-class log-loss gradients from row-major n x K probabilities (as the accelerator returns them).
std::vector<GradientPair> multiclass_gradients_from_probabilities(std::span<const float> probabilities,
                                                                  std::span<const double> targets,
                                                                  std::span<const double> weights, std::size_t k);

// Column k of a row-major matrix of `width` columns.
std::vector<double> matrix_column(std::span<const double> matrix, std::size_t width, std::size_t k);

// Copies `values` into every row of a row-major matrix of values.size() columns (rows in parallel).
void fill_rows_with(std::span<double> matrix, std::span<const double> values);

// predictions[i] = learning_rate * tree value of row i + predictions[i] (rows in parallel).
void add_tree_to_predictions(std::span<double> predictions, const Tree& tree, const Dataset& dataset,
                             double learning_rate);

// Whether the leaf values the tree builder leaves behind for the training rows can stand in for
// routing those rows through each new tree: constant leaves, hard routing and no leaf smoothing. Every
// splitter forms a split's children by routing, so the splitter kinds do not matter.
bool builder_row_values_match_routing(LeafPredictorKind leaf_predictor, bool fuzzy, bool graph_leaf_smoothing);

// The tree's value for every dataset row (rows in parallel).
std::vector<double> tree_row_values(const Node& root, const Dataset& dataset);

// Per row the class value at the largest probability (IEEE total order; the last of equal maxima).
std::vector<double> predict_classes_from_probabilities(const std::vector<std::vector<double>>& probabilities,
                                                       std::span<const double> class_values);

}  // namespace vantrel::core
