#pragma once
// The checks of the tree options and the model fields the boosters share.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vantrel/core/booster/model.hpp"
#include "vantrel/core/config/training_config.hpp"
#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/graph_regularization.hpp"

namespace vantrel::core::detail {

// How many rounds a fit reserves room for up front: all of them, but never more than a reservation can
// hold, so an absurd n_estimators does not fail before a single tree is grown.
inline std::size_t reserved_rounds(std::uint64_t n_estimators) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(n_estimators, std::uint64_t{1} << 20));
}

inline bool finite_non_negative(double v) { return std::isfinite(v) && v >= 0.0; }

// The checks every booster makes of the tree options it shares, in this order, so that a configuration
// with several faults reports the same one whichever booster it was given to.
inline void check_tree_options(const TreeOptions& c, const Dataset& dataset) {
  if (c.n_estimators == 0) throw_invalid_input("n_estimators must be positive");
  if (!std::isfinite(c.learning_rate) || !(c.learning_rate > 0.0)) {
    throw_invalid_input("learning_rate must be positive and finite");
  }
  if (c.min_samples_leaf == 0) throw_invalid_input("min_samples_leaf must be positive");
  if (!finite_non_negative(c.min_gain)) throw_invalid_input("min_gain must be finite and non-negative");
  if (!finite_non_negative(c.constant_lambda_l2)) throw_invalid_input("constant_lambda_l2 must be finite and non-negative");
  if (!finite_non_negative(c.linear_lambda_l2)) throw_invalid_input("linear_lambda_l2 must be finite and non-negative");
  if (!finite_non_negative(c.fuzzy_bandwidth)) throw_invalid_input("fuzzy_bandwidth must be finite and non-negative");
  for (const std::size_t f : c.linear_leaf_features) {
    if (f >= dataset.cols()) throw_invalid_input("linear_leaf_features contains an out-of-range feature index");
  }
}

// Smoothing reads one value per training row out of hard-routed constant leaves.
template <class Config>
void check_graph_leaf_smoothing(const Config& c, std::size_t training_rows) {
  if (const auto& sm = c.graph_leaf_smoothing) {
    validate_graph_leaf_smoothing(*sm, training_rows);
    if (c.leaf_predictor != LeafPredictorKind::Constant) throw_invalid_input("graph_leaf_smoothing requires constant leaves");
    if (c.fuzzy) throw_invalid_input("graph_leaf_smoothing requires hard routing");
  }
}

// The header fields every fitted model carries under the same names.
template <class Model>
void fill_model_header(Model& model, double learning_rate, const Dataset& dataset) {
  model.artifact_version = 1;
  model.metadata = default_model_metadata();
  model.learning_rate = learning_rate;
  model.feature_count = dataset.cols();
  model.feature_schema = effective_feature_schema(dataset);
}

}  // namespace vantrel::core::detail
