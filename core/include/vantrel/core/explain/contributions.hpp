#pragma once
// Path-dependent TreeSHAP feature contributions of a regressor's raw output, and the base value they
// start from. Only hard axis splits and constant leaves are explainable.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/core/booster/model.hpp"

namespace vantrel::core {

// One entry of a TreeSHAP path; feature -1 marks the root entry.
struct PathEntry {
  std::int64_t feature = -1;
  double zero_fraction = 0.0;
  double one_fraction = 0.0;
  double weight = 0.0;
};

// All failures are ModelError (InvalidInput).

// The cover-weighted mean of the tree's leaf values.
double tree_expected_value(const Node& node);

// init_prediction + learning_rate x the expected value of every tree, in tree order.
double feature_contribution_base(const Model& model);

// Adds the tree's TreeSHAP values for the row into `contributions` (one per feature).
void tree_feature_contributions(const Node& root, std::span<const double> row, std::span<double> contributions);

// feature_count contributions followed by `base`.
std::vector<double> row_feature_contributions(const Model& model, std::span<const double> row, double base);

// One row of feature_count + 1 numbers per input row (rows in parallel); each row adds up to the raw
// prediction of that row.
std::vector<std::vector<double>> predict_feature_contributions_arrays(const Model& model, std::size_t rows,
                                                                      std::size_t cols, std::span<const double> values);

}  // namespace vantrel::core
