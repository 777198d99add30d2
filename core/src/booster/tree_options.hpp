#pragma once
// The ensemble and tree options that the training configurations and the metadata records stored in
// fitted models all carry under the same names.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vantrel::core::detail {

// How many rounds a fit reserves room for up front: all of them, but never more than a reservation can
// hold, so an absurd n_estimators does not fail before a single tree is grown.
inline std::size_t reserved_rounds(std::uint64_t n_estimators) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(n_estimators, std::uint64_t{1} << 20));
}

template <class To, class From>
void copy_tree_options(To& to, const From& from) {
  to.n_estimators = from.n_estimators;
  to.learning_rate = from.learning_rate;
  to.max_depth = from.max_depth;
  to.min_samples_leaf = from.min_samples_leaf;
  to.min_gain = from.min_gain;
  to.splitters = from.splitters;
  to.leaf_predictor = from.leaf_predictor;
  to.linear_leaf_features = from.linear_leaf_features;
  to.linear_lambda_l2 = from.linear_lambda_l2;
  to.constant_lambda_l2 = from.constant_lambda_l2;
  to.fuzzy = from.fuzzy;
  to.fuzzy_bandwidth = from.fuzzy_bandwidth;
  to.fuzzy_kernel = from.fuzzy_kernel;
}

}  // namespace vantrel::core::detail
