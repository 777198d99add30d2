#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/tree/node.hpp"

namespace vantrel::core {

// The NumPy form of prediction input: a row-major matrix of `cols` columns plus, per sparse-set
// column, CSR offsets and ids. Only inputs that passed `check_prediction_arrays` are routed.
// Views only: the caller's buffers (NumPy arrays included) are read in place.
using IdColumnView = std::span<const std::uint64_t>;
struct ArrayRows {
  std::size_t cols = 0;
  std::span<const double> values;
  std::span<const IdColumnView> sparse_offsets;
  std::span<const IdColumnView> sparse_ids;
};

// (left weight, right weight); hard splits give (1, 0) or (0, 1).
using RoutingWeights = std::pair<double, double>;

// Whether `x` (a category id held in a double) is one of `ids`. Negative, fractional and
// out-of-range values are never members; -0 is id 0.
bool contains_id(std::span<const std::uint64_t> ids, double x);

// Dense rows (plain lists of doubles; a column beyond the row, NaN and +-inf are missing).
bool goes_left_dense(const Split& split, std::span<const double> row);
std::optional<double> signed_distance_dense(const Split& split, std::span<const double> row);
RoutingWeights routing_weights_dense(const Split& split, std::span<const double> row);
double evaluate_node_dense(const Node& node, std::span<const double> row);

// Dataset rows (every dense index must be below cols(); the callers check the width first).
bool goes_left_dataset(const Split& split, const Dataset& dataset, std::size_t row);
std::optional<double> signed_distance_dataset(const Split& split, const Dataset& dataset, std::size_t row);
RoutingWeights routing_weights_dataset(const Split& split, const Dataset& dataset, std::size_t row);
double evaluate_node_dataset(const Node& node, const Dataset& dataset, std::size_t row);

// Array rows.
bool goes_left_array(const Split& split, const ArrayRows& input, std::size_t row);
std::optional<double> signed_distance_array(const Split& split, const ArrayRows& input, std::size_t row);
RoutingWeights routing_weights_array(const Split& split, const ArrayRows& input, std::size_t row);
double predict_row(const Node& node, const ArrayRows& input, std::size_t row);

// The value of a linear leaf on a row of dense values; `intercept` alone when a feature index is
// outside the row.
double evaluate_linear_leaf(const LinearLeafModel& model, std::span<const double> dense_values);

// The soft-routing shares of a fuzzy split from the signed distance of its base.
RoutingWeights fuzzy_weights(double signed_distance, double bandwidth, FuzzyKernel kernel);

// Tree inspections.
bool node_uses_sparse_list(const Node& node);
std::optional<FlatTree> flatten_tree(const Node& node);
std::optional<Stump> stump_of(const Tree& tree);

// Flat evaluation of one row (moves left when threshold >= x; NaN goes right).
inline double evaluate_flat_tree(const FlatTree& tree, const double* row) noexcept {
  const FlatNode* nodes = tree.nodes.data();
  std::size_t at = 0;
  while (!nodes[at].is_leaf) {
    const FlatNode& n = nodes[at];
    at = n.threshold >= row[n.feature] ? n.left : n.right;
  }
  return nodes[at].value;
}

// Adds, for rows [first, first + count), the chosen side of `stump` to `predictions[i]`
// (left/right values already scaled by the learning rate). Row r reads values[r * cols + feature].
void add_stump_outputs(const Stump& stump, double left_value, double right_value, std::size_t first,
                       std::size_t count, std::size_t cols, std::span<const double> values,
                       std::span<double> predictions);

}  // namespace vantrel::core
