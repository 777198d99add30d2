#pragma once
// Leaves (constant or linear, clamped into the node's monotonic bounds), the children's bounds under
// a monotonic constraint and the children's interaction paths.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vantrel/core/tree/builder/candidate.hpp"
#include "vantrel/core/tree/builder/settings.hpp"

namespace vantrel::core {

class Dataset;

// The leaf of a node: v = constant_leaf_value (from `sums`, or summed over the rows) clamped into
// [lower, upper], written into `row_values` at the node's rows when given (as v * row_value_scale +
// row_value_base[r] when a base is given); a linear leaf when the
// settings ask for one and its fit succeeds. Bounds that cross or are NaN are an internal fault.
Node build_leaf_node(const TreeBuilderSettings& settings, const Dataset& dataset, std::span<const double> residuals,
                     std::span<const double> weights, std::span<const RowIndex> rows, double lower, double upper,
                     const std::optional<NodeSums>& sums, std::span<double> row_values,
                     std::span<const double> row_value_base = {}, double row_value_scale = 1.0);

// The children's bounds ([lower, upper] of the left, then of the right child).
struct ChildBounds {
  double left_lower, left_upper, right_lower, right_upper;
};
ChildBounds child_bounds(const TreeBuilderSettings& settings, const SplitCandidate& candidate,
                         std::span<const double> residuals, std::span<const double> node_weights,
                         std::span<const RowIndex> left_rows, std::span<const RowIndex> right_rows, double lower,
                         double upper);

// The feature numbers a split uses (sparse list features counted after the dense columns).
std::vector<std::size_t> split_features(const Split& split, std::size_t dense_count);

// The path plus the split's features, ascending, without repeats.
std::vector<std::size_t> child_path(std::span<const std::size_t> path, const Split& split, std::size_t dense_count);

}  // namespace vantrel::core
