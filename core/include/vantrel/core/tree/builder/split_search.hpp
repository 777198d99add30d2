#pragma once
// What a node's split search works with: the inputs every splitter reads, the running state they
// fold their candidates into, and the narrower inputs of the per-column searches. The tree driver
// and every splitter include this header; it includes neither.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "vantrel/core/profile.hpp"
#include "vantrel/core/tree/builder/candidate.hpp"
#include "vantrel/core/tree/builder/context.hpp"
#include "vantrel/core/tree/builder/histogram_cell.hpp"
#include "vantrel/core/tree/builder/settings.hpp"

namespace vantrel::core {

class Dataset;
class ResidualRowPool;

// What a node's split search reads. `scratch` belongs to the node alone and has the node's size: a
// winning axis split is partitioned into it, left rows first.
struct SplitSearchInputs {
  const TreeBuilderSettings& settings;
  const Dataset& dataset;
  std::span<const double> residuals;
  std::span<const double> weights;
  std::span<const RowIndex> rows;
  std::span<RowIndex> scratch;
  const TreeBuilderContext& context;
  Histogram* node_histogram;  // handed down by the parent; may be taken over by the search
  bool children_may_split;
  std::span<double> row_values;  // empty when the fit does not collect leaf values
  std::span<const std::size_t> path_features;
  HistogramPool* pool;
  FitProfile& profile;
  // Given: a row's slot in `row_values` receives v * row_value_scale + row_value_base[r] instead of its
  // leaf value v (the prediction update of the round, written by the leaf that holds the row).
  std::span<const double> row_value_base = {};
  double row_value_scale = 1.0;
  // The node's rows in each feature's order, when the tree carries them down from the fit's; null
  // otherwise (the searches then derive the order from the context).
  const FeatureOrders* node_order = nullptr;
  // The node's rows in the order of their residuals (ascending, then row) as one order, when the tree
  // carries it down; null otherwise (the searches then sort the node's residuals).
  const FeatureOrders* residual_order = nullptr;
  // Where the exact sweep takes and returns its per-row storage; null: it allocates its own.
  ResidualRowPool* residual_rows = nullptr;
};

// The running state of one node's search, as every candidate generator sees it.
struct SplitSearchState {
  const SplitSearchInputs& in;
  double parent_loss;
  std::optional<SplitCandidate>& best;
};

// A value of one row (a feature value, a projection, a reduced angle) paired with the row.
using ValueRow = std::pair<double, RowIndex>;

// A node's rows in one feature's order (ascending value, then row): values[i] is the value of
// rows[i].
struct FeatureColumn {
  std::span<const double> values;
  std::span<const RowIndex> rows;
  std::size_t size() const noexcept { return rows.size(); }
};

// Storage for a column that is built rather than read in place.
struct FeatureColumnBuffer {
  std::vector<double> values;
  std::vector<RowIndex> rows;
};

// What the per-column searches (two-coordinate, periodic, sparse-set) read of the node.
struct NodeSearchInputs {
  const TreeBuilderSettings& settings;
  const Dataset& dataset;
  std::span<const double> residuals;  // per training row
  std::span<const double> weights;    // per training row
  std::span<const RowIndex> rows;
  double parent_loss;
  std::span<const std::size_t> path_features;
};

// Whether a node's non-axis searches must score by routing (losses other than squared error, soft
// routing, graph split regularization, and for the two-coordinate kinds monotonic constraints).
bool needs_exact_candidates(const TreeBuilderSettings& settings, bool monotonic_matters);

}  // namespace vantrel::core
