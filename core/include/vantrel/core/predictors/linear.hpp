#pragma once
// Weighted ridge fit of a linear leaf: an unpenalised intercept plus one coefficient per feature.

#include <cstddef>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vantrel/core/tree/node.hpp"

namespace vantrel::core {

class Dataset;

// The fitted model, or the short text of a refusal.
using LinearLeafFit = std::variant<LinearLeafModel, std::string>;

// Fits intercept + coefficients on rows (each a list of dense values) with targets and weights.
// Refusals, in order: mismatched lengths, no rows, lambda not finite or negative, a non-finite target
// or weight or a negative weight, a feature outside a row, a non-finite feature value, a singular system.
LinearLeafFit fit_linear_leaf(std::span<const std::vector<double>> rows, std::span<const double> targets,
                              std::span<const double> weights, double lambda, std::vector<std::size_t> features);

// The same fit reading the rows, targets and weights of a node in place: row `rows[i]` of the dataset,
// targets[rows[i]], weights[rows[i]].
template <class Index>
LinearLeafFit fit_linear_leaf_rows(const Dataset& dataset, std::span<const Index> rows,
                                   std::span<const double> targets, std::span<const double> weights,
                                   double lambda, std::vector<std::size_t> features);

}  // namespace vantrel::core
