#include "vantrel/core/tree/builder/build.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <stdexcept>

#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/tree/builder/gains.hpp"
#include "vantrel/core/tree/builder/histogram_scan.hpp"
#include "vantrel/core/tree/builder/leaf_constraints.hpp"
#include "vantrel/core/tree/builder/splitter_table.hpp"

namespace vantrel::core {

TreeWorkspace::TreeWorkspace(const TreeBuilderContext& context, std::size_t rows)
    : rows_a_(rows), rows_b_(rows), row_values_(rows, 0.0),
      pool_(context.histogram_enabled ? context.histogram_bins * context.bin_stride : 0),
      sides_(context.feature_orders.empty() ? 0 : rows, 0),
      orders_(context.feature_orders.empty() ? 0 : context.feature_orders.offsets.back()) {}

std::optional<SplitCandidate> find_best_split(const SplitSearchInputs& in) {
  const TreeBuilderSettings& s = in.settings;
  const bool all_histogram =
      !s.splitters.empty() && std::all_of(s.splitters.begin(), s.splitters.end(),
                                          [](const SplitterKind& k) { return k.is(SplitterTag::AxisHistogram); });
  double parent_loss = 0.0;
  if (!(all_histogram && s.loss.is_squared_error())) {
    StageTimer t(in.profile, FitProfileStage::ParentSse);
    parent_loss = node_loss(s, in.residuals, in.weights, in.rows);
  }
  const bool shortcut = all_histogram && !in.children_may_split && s.leaf_predictor == LeafPredictorKind::Constant &&
                        s.loss.is_squared_error() && !s.graph_split_regularization && s.monotonic_constraints.empty();
  SplitSearchInputs local = in;
  if (!shortcut) local.row_values = {};
  std::optional<SplitCandidate> best;
  SplitSearchState state{local, parent_loss, best};
  if (s.splitters.empty()) {
    run_splitter(state, SplitterKind::axis());
    return best;
  }
  for (const SplitterKind& kind : s.splitters) {
    run_splitter(state, kind);
    // A split that removes the node's whole loss cannot be beaten by a later splitter.
    if (best && best->gain >= std::max(parent_loss, 0.0) - 1e-12) break;
  }
  return best;
}

namespace {

FitProfile& disabled_profile() {
  static FitProfile profile(false);
  return profile;
}

struct TreeShared {
  const TreeBuilderSettings& settings;
  const Dataset& dataset;
  std::span<const double> residuals;
  const TreeBuilderContext& context;
  std::span<double> row_values;
  HistogramPool* pool;
  FitProfile& profile;
  std::span<const double> row_value_base;
  double row_value_scale;
  // Which child each row of a splitting node goes to; every node writes it at its own rows only.
  std::span<std::uint8_t> sides;
  FeatureOrderPool* orders;
  ResidualRowPool* residual_rows;
};

// Orders a node reads, and the storage that keeps them alive when the node holds its own.
struct CarriedOrder {
  const FeatureOrders* orders = nullptr;
  std::shared_ptr<const void> owner;

  void hold(std::shared_ptr<PooledOrders> pooled) {
    if (!pooled) return;
    orders = &pooled->orders;
    owner = std::move(pooled);
  }
  // The children's orders: this one filtered by the sides as mark_sides left them.
  void hand_down(const TreeShared& sh, std::size_t rows, CarriedOrder& left, bool left_splits, std::size_t left_rows,
                 CarriedOrder& right, bool right_splits) const {
    ChildOrders split =
        split_feature_orders(*sh.orders, *orders, sh.sides, rows, left_splits, left_rows, right_splits);
    left.hold(std::move(split.left));
    right.hold(std::move(split.right));
  }
};

// One node to build. `rows` and `scratch` have the node's size; the vectors own them when they do not
// live in the tree's shared row buffers.
struct NodeTask {
  std::span<RowIndex> rows;
  std::span<RowIndex> scratch;
  // Keeps the storage of `rows` and `scratch` alive when it is not the tree's shared buffers; children
  // that partition into the node's storage share it.
  std::shared_ptr<const void> storage;
  std::span<const double> weights;
  std::shared_ptr<const std::vector<double>> owned_weights;
  double lower = -INFINITY;
  double upper = INFINITY;
  std::size_t depth = 0;
  std::optional<Histogram> histogram;
  std::optional<NodeSums> sums;
  std::vector<std::size_t> path;
  // The node's rows in each feature's order (the fit's at the root), when the tree carries them.
  CarriedOrder order;
  // The node's rows in residual order, carried with the feature orders when the loss ranks residuals.
  CarriedOrder residual_order;
};

NodeTask owned_task(std::vector<RowIndex>&& rows) {
  struct Buffers {
    std::vector<RowIndex> rows;
    std::vector<RowIndex> scratch;
  };
  auto buffers = std::make_shared<Buffers>();
  buffers->rows = std::move(rows);
  buffers->scratch.resize(buffers->rows.size());
  NodeTask t;
  t.rows = buffers->rows;
  t.scratch = buffers->scratch;
  t.storage = std::move(buffers);
  return t;
}

Node make_leaf_node(const TreeShared& sh, NodeTask& task, const std::optional<NodeSums>& totals) {
  StageTimer t(sh.profile, FitProfileStage::Leaf);
  return build_leaf_node(sh.settings, sh.dataset, sh.residuals, task.weights, task.rows, task.lower, task.upper,
                         totals, sh.row_values, sh.row_value_base, sh.row_value_scale);
}

void release_histogram(const TreeShared& sh, std::optional<Histogram>& h) {
  if (h && sh.pool) sh.pool->release(std::move(*h));
  h.reset();
}

// Every row in the order of its residual (ascending, then row), when the loss ranks residuals and
// all of them are finite (a node with a residual that is not finite is not swept).
std::shared_ptr<PooledOrders> residual_order(FeatureOrderPool& pool, const TreeBuilderSettings& settings,
                                             std::span<const double> residuals) {
  const LossKind kind = settings.loss.kind();
  if (kind != LossKind::L1 && kind != LossKind::Quantile && kind != LossKind::Huber) return nullptr;
  if (!std::all_of(residuals.begin(), residuals.end(), [](double v) { return std::isfinite(v); })) return nullptr;
  std::vector<std::pair<double, RowIndex>> keyed(residuals.size());
  for (std::size_t r = 0; r < residuals.size(); ++r) keyed[r] = {residuals[r], static_cast<RowIndex>(r)};
  // Every (residual, row) key is distinct, so a parallel sort gives the one order.
  tbb::parallel_sort(keyed.begin(), keyed.end());
  const std::size_t counts[1] = {residuals.size()};
  auto out = std::make_shared<PooledOrders>(pool, counts);
  for (std::size_t k = 0; k < keyed.size(); ++k) {
    out->orders.values[k] = keyed[k].first;
    out->orders.rows[k] = keyed[k].second;
  }
  return out;
}

Node build_node(const TreeShared& sh, NodeTask task) {
  const TreeBuilderSettings& s = sh.settings;
  const std::size_t m = task.rows.size();
  // The node's totals, read before the search can hand its histogram to a child.
  std::optional<NodeSums> totals = task.sums;
  if (!totals && task.histogram && !task.histogram->empty() && sh.context.histogram_enabled &&
      !sh.context.histogram_feature_indices.empty()) {
    totals = histogram_totals(sh.context, *task.histogram);
  }
  if (task.depth >= s.max_depth || m < 2 * s.min_samples_leaf) {
    release_histogram(sh, task.histogram);
    return make_leaf_node(sh, task, totals);
  }
  SplitSearchInputs in{s,
                       sh.dataset,
                       sh.residuals,
                       task.weights,
                       task.rows,
                       task.scratch,
                       sh.context,
                       task.histogram ? &*task.histogram : nullptr,
                       task.depth + 1 < s.max_depth,
                       sh.row_values,
                       task.path,
                       sh.pool,
                       sh.profile,
                       sh.row_value_base,
                       sh.row_value_scale,
                       task.order.orders,
                       task.residual_order.orders,
                       sh.residual_rows};
  // The search's parallel loops are isolated: a worker waiting for them takes no task of another
  // node (such as a sibling subtree), which would hold this node's children back until it finished.
  std::optional<SplitCandidate> found =
      tbb::this_task_arena::isolate([&] { return find_best_split(in); });
  if (task.histogram && task.histogram->empty()) task.histogram.reset();
  release_histogram(sh, task.histogram);
  if (!found || found->gain < s.min_gain) {
    if (found) {
      release_histogram(sh, found->left_histogram);
      release_histogram(sh, found->right_histogram);
    }
    return make_leaf_node(sh, task, totals);
  }
  SplitCandidate& c = *found;
  double weight_sum = 0.0;
  if (totals) {
    weight_sum = totals->weight_sum;
  } else if (sh.context.unit_weights && !task.owned_weights) {
    // The tree's own weights, every one 1: their sum in row order is the row count, exactly.
    weight_sum = static_cast<double>(m);
  } else {
    for (const RowIndex r : task.rows) weight_sum += task.weights[r];
  }

  if (c.left_leaf && c.right_leaf) {
    return make_branch(std::move(c.split), std::move(*c.left_leaf), std::move(*c.right_leaf), c.gain, weight_sum);
  }

  NodeTask left, right;
  if (c.scratch_left_count) {
    const std::size_t l = *c.scratch_left_count;
    left.rows = task.scratch.subspan(0, l);
    right.rows = task.scratch.subspan(l);
    left.scratch = task.rows.subspan(0, l);
    right.scratch = task.rows.subspan(l);
    left.storage = task.storage;
    right.storage = task.storage;
  } else {
    left = owned_task(std::move(c.left_rows));
    right = owned_task(std::move(c.right_rows));
  }
  auto child_weights = [&](NodeTask& child, std::optional<std::vector<double>>& side) {
    if (side) {
      child.owned_weights = std::make_shared<const std::vector<double>>(std::move(*side));
      child.weights = *child.owned_weights;
    } else {
      child.owned_weights = task.owned_weights;
      child.weights = task.weights;
    }
  };
  child_weights(left, c.left_weights);
  child_weights(right, c.right_weights);

  const ChildBounds b =
      child_bounds(s, c, sh.residuals, task.weights, left.rows, right.rows, task.lower, task.upper);
  left.lower = b.left_lower;
  left.upper = b.left_upper;
  right.lower = b.right_lower;
  right.upper = b.right_upper;
  if (!s.interaction_constraints.empty()) {
    left.path = child_path(task.path, c.split, sh.dataset.cols());
    right.path = left.path;
  }
  left.depth = right.depth = task.depth + 1;
  left.histogram = std::move(c.left_histogram);
  right.histogram = std::move(c.right_histogram);
  left.sums = c.left_sums;
  right.sums = c.right_sums;

  // The children's orders come from this node's, which is then no longer needed.
  if (task.order.orders != nullptr) {
    const auto splits = [&](const NodeTask& child) {
      return child.depth < s.max_depth && child.rows.size() >= 2 * s.min_samples_leaf;
    };
    const bool left_splits = splits(left), right_splits = splits(right);
    StageTimer timer(sh.profile, FitProfileStage::MaterializePartition);
    if ((left_splits || right_splits) && mark_sides(sh.sides, task.rows, left.rows, right.rows)) {
      task.order.hand_down(sh, m, left.order, left_splits, left.rows.size(), right.order, right_splits);
      if (task.residual_order.orders != nullptr) {
        task.residual_order.hand_down(sh, m, left.residual_order, left_splits, left.rows.size(), right.residual_order,
                                      right_splits);
      }
    }
    task.order = {};
    task.residual_order = {};
  }

  // Siblings own disjoint rows, row-buffer ranges and histograms, and write leaf values only at their
  // own rows, so both subtrees grow at once; every node's result is independent of scheduling.
  Node left_node, right_node;
  tbb::parallel_invoke([&] { left_node = build_node(sh, std::move(left)); },
                       [&] { right_node = build_node(sh, std::move(right)); });
  return make_branch(std::move(c.split), std::move(left_node), std::move(right_node), c.gain, weight_sum);
}

}  // namespace

Node fit_tree_in(TreeWorkspace& workspace, const TreeBuilderSettings& settings, const Dataset& dataset,
                 std::span<const double> residuals, std::span<const double> weights,
                 const TreeBuilderContext& context, bool collect_row_values, FitProfile* profile,
                 std::span<const double> row_value_base, double row_value_scale) {
  const std::size_t n = dataset.rows();
  if (residuals.size() < n || weights.size() < n || workspace.rows_a().size() < n ||
      (!row_value_base.empty() && row_value_base.size() < n)) {
    throw std::logic_error("tree fit inputs are shorter than the training rows");
  }
  std::iota(workspace.rows_a().begin(), workspace.rows_a().begin() + static_cast<std::ptrdiff_t>(n), RowIndex{0});
  std::span<double> row_values;
  if (collect_row_values) {
    row_values = std::span<double>(workspace.row_values().data(), n);
    // With a base every row is written by its leaf; without one, rows start at 0.
    if (row_value_base.empty()) std::fill(row_values.begin(), row_values.end(), 0.0);
  }
  if (!row_value_base.empty()) row_value_base = row_value_base.subspan(0, n);
  TreeShared sh{settings, dataset, residuals, context, row_values, &workspace.histograms(),
                profile ? *profile : disabled_profile(), row_value_base, row_value_scale, workspace.sides(),
                &workspace.orders(), &workspace.residual_rows()};
  NodeTask root;
  root.rows = std::span<RowIndex>(workspace.rows_a().data(), n);
  root.scratch = std::span<RowIndex>(workspace.rows_b().data(), n);
  root.weights = weights.subspan(0, n);
  // Orders are carried down only where children own disjoint rows (hard routing).
  if (!context.feature_orders.empty() && context.feature_orders.features() == dataset.cols() &&
      workspace.sides().size() >= n && !settings.soft_routing()) {
    root.order.orders = &context.feature_orders;
    root.residual_order.hold(residual_order(workspace.orders(), settings, residuals.subspan(0, n)));
  }
  return build_node(sh, std::move(root));
}

Node fit_tree(const TreeBuilderSettings& settings, const Dataset& dataset, std::span<const double> residuals,
              std::span<const double> weights, const TreeBuilderContext& context, FitProfile* profile) {
  TreeWorkspace ws(context, dataset.rows());
  return fit_tree_in(ws, settings, dataset, residuals, weights, context, false, profile);
}

std::pair<Node, std::vector<double>> fit_tree_with_row_values(const TreeBuilderSettings& settings,
                                                              const Dataset& dataset,
                                                              std::span<const double> residuals,
                                                              std::span<const double> weights,
                                                              const TreeBuilderContext& context, FitProfile* profile) {
  TreeWorkspace ws(context, dataset.rows());
  Node root = fit_tree_in(ws, settings, dataset, residuals, weights, context, true, profile);
  return {std::move(root), std::move(ws.row_values())};
}

}  // namespace vantrel::core
