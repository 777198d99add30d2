#include "vantrel/core/tree/builder/axis_candidates.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <tbb/parallel_for.h>

#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/tree/builder/binning.hpp"
#include "vantrel/core/tree/builder/exact_sweep.hpp"
#include "vantrel/core/tree/builder/gains.hpp"

namespace vantrel::core {

namespace {

// Folds per-feature candidates, in ascending feature order, into the running best.
void fold_candidates(std::optional<SplitCandidate>& best, std::vector<std::optional<SplitCandidate>>& per_feature) {
  for (auto& c : per_feature) {
    if (c) keep_better_candidate(best, std::move(*c));
  }
}

bool exact_full_evaluation(const TreeBuilderSettings& s) {
  return !s.interaction_constraints.empty() || !s.loss.is_squared_error() || !s.monotonic_constraints.empty() ||
         s.graph_split_regularization.has_value() || s.soft_routing();
}

// Node rows in a feature's sorted order: the order the tree carries down to the node when it has one.
// Otherwise small nodes sort their own rows by the same key (value in total order, then row), which
// gives exactly the order of walking the fit's order with a mask of the node's rows.
class NodeOrder {
 public:
  explicit NodeOrder(const SplitSearchInputs& in) : in_(in) {
    if (in.node_order != nullptr) return;
    const std::size_t n = in.dataset.rows();
    use_sort_ = in.rows.size() * 16 < n;
    if (!use_sort_ && !in.context.feature_orders.empty()) {
      mask_.assign(n, 0);
      for (const RowIndex r : in.rows) mask_[r] = 1;
    }
  }

  // The carried order is read in place; otherwise the column is built in `buffer`.
  FeatureColumn column(std::size_t feature, FeatureColumnBuffer& buffer) const {
    if (in_.node_order != nullptr) return {in_.node_order->values_of(feature), in_.node_order->rows_of(feature)};
    const FeatureOrders& fit_order = in_.context.feature_orders;
    if (feature >= fit_order.features() || fit_order.count(feature) == 0) return {};
    if (use_sort_) return sort_node_column(in_, feature, buffer);
    buffer.values.clear();
    buffer.rows.clear();
    buffer.values.reserve(in_.rows.size());
    buffer.rows.reserve(in_.rows.size());
    // The fit's rows are scattered over the mask: fetch ahead.
    constexpr std::size_t kAhead = 16;
    const std::span<const RowIndex> order = fit_order.rows_of(feature);
    const std::span<const double> values = fit_order.values_of(feature);
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + kAhead < order.size()) __builtin_prefetch(&mask_[order[i + kAhead]]);
      const RowIndex r = order[i];
      if (mask_[r]) {
        buffer.values.push_back(values[i]);
        buffer.rows.push_back(r);
      }
    }
    return {buffer.values, buffer.rows};
  }

 private:
  const SplitSearchInputs& in_;
  bool use_sort_ = false;
  std::vector<std::uint8_t> mask_;
};

std::optional<SplitCandidate> exact_feature_candidate(const SplitSearchState& state, const NodeOrder& order,
                                                      std::size_t f) {
  const SplitSearchInputs& in = state.in;
  const std::size_t feature_list[1] = {f};
  if (!interaction_allowed(in.settings, in.path_features, feature_list)) return std::nullopt;
  if (schema_marks_sparse_set(in.dataset, f)) return std::nullopt;
  FeatureColumnBuffer buffer;
  const FeatureColumn column = order.column(f, buffer);
  std::optional<SplitCandidate> best;
  for (std::size_t i = 1; i < column.size(); ++i) {
    const double a = column.values[i - 1], b = column.values[i];
    if (a == b) continue;
    auto c = evaluate_split_candidate(in.settings, Split::Axis{f, (a + b) / 2.0, true}, in.dataset, in.residuals,
                                      in.weights, in.rows, state.parent_loss);
    if (c) keep_better_candidate(best, std::move(*c));
  }
  return best;
}

std::optional<AxisScanResult> scan_exact_feature(const SplitSearchState& state, const NodeOrder& order, std::size_t f) {
  const SplitSearchInputs& in = state.in;
  if (schema_marks_sparse_set(in.dataset, f)) return std::nullopt;
  FeatureColumnBuffer buffer;
  const FeatureColumn column = order.column(f, buffer);
  const std::span<const double> values = column.values;
  const std::span<const RowIndex> rows = column.rows;
  const std::size_t n = column.size();
  const std::size_t msl = in.settings.min_samples_leaf;
  if (n < 2 * msl) return std::nullopt;
  NodeSums total;
  for (const RowIndex r : rows) total.add_row(in.weights[r], in.residuals[r]);
  std::optional<AxisScanResult> kept;
  NodeSums left;
  for (std::size_t i = 1; i < n; ++i) {
    const RowIndex prev = rows[i - 1];
    left.add_row(in.weights[prev], in.residuals[prev]);
    const std::size_t c = i;
    if (values[i - 1] == values[i] || c < msl || n - c < msl) continue;
    const double gain = two_way_gain(state.parent_loss, left, total - left);
    if (!kept || gain > kept->gain + 1e-12) {
      kept = AxisScanResult{Split::Axis{f, (values[i - 1] + values[i]) / 2.0, true}, gain, f, c, n - c};
    }
  }
  return kept;
}

// The exact search by sweeps. A feature whose order misses rows (a value that is not finite) is
// scored by routing instead.
void sweep_axis_search(SplitSearchState& state, const NodeOrder& order, const NodeResidualRanks& ranks) {
  const SplitSearchInputs& in = state.in;
  const auto column_of = [&](std::size_t f, FeatureColumnBuffer& buffer) { return order.column(f, buffer); };
  std::vector<SweepOutcome> outcomes = sweep_features(
      state, ranks,
      [&](std::size_t f, FeatureColumnBuffer& buffer, std::vector<double>&,
          SweepOutcome& outcome) -> std::optional<FeatureColumn> {
        const std::size_t feature_list[1] = {f};
        if (!interaction_allowed(in.settings, in.path_features, feature_list)) return std::nullopt;
        if (schema_marks_sparse_set(in.dataset, f)) return std::nullopt;
        const FeatureColumn column = column_of(f, buffer);
        if (column.size() == in.rows.size()) return column;
        outcome.routed = exact_feature_candidate(state, order, f);
        return std::nullopt;
      },
      column_of);
  fold_sweep_outcomes(state, outcomes, column_of);
}

}  // namespace

FeatureColumn sort_node_column(const SplitSearchInputs& in, std::size_t feature, FeatureColumnBuffer& buffer) {
  std::vector<std::pair<std::int64_t, RowIndex>> keyed;
  keyed.reserve(in.rows.size());
  for (const RowIndex r : in.rows) {
    const double v = in.dataset.value(r, feature);
    if (std::isfinite(v)) keyed.emplace_back(total_order_key(v), r);
  }
  std::sort(keyed.begin(), keyed.end());
  buffer.values.clear();
  buffer.rows.clear();
  buffer.values.reserve(keyed.size());
  buffer.rows.reserve(keyed.size());
  for (const auto& [k, r] : keyed) {
    buffer.values.push_back(in.dataset.value(r, feature));
    buffer.rows.push_back(r);
  }
  return {buffer.values, buffer.rows};
}

FeatureColumn sorted_node_column(const SplitSearchInputs& in, std::size_t feature, FeatureColumnBuffer& buffer) {
  return NodeOrder(in).column(feature, buffer);
}

void axis_split_search(SplitSearchState& state) {
  const SplitSearchInputs& in = state.in;
  const std::size_t d = in.dataset.cols();
  const NodeOrder order(in);
  if (exact_full_evaluation(in.settings)) {
    if (exact_sweep_applies(in.settings)) {
      const NodeResidualRanks ranks(in);
      if (ranks.usable()) {
        sweep_axis_search(state, order, ranks);
        return;
      }
    }
    std::vector<std::optional<SplitCandidate>> per_feature(d);
    tbb::parallel_for(std::size_t{0}, d, [&](std::size_t f) { per_feature[f] = exact_feature_candidate(state, order, f); });
    fold_candidates(state.best, per_feature);
    return;
  }
  std::vector<std::optional<AxisScanResult>> results(d);
  tbb::parallel_for(std::size_t{0}, d, [&](std::size_t f) { results[f] = scan_exact_feature(state, order, f); });
  const AxisScanResult* winner = nullptr;
  for (const auto& r : results) {
    if (!r) continue;
    if (state.best && !candidate_beats(r->split, r->gain, &state.best->split, state.best->gain)) continue;
    if (!winner || candidate_beats(r->split, r->gain, &winner->split, winner->gain)) winner = &*r;
  }
  if (!winner) return;
  StageTimer timer(in.profile, FitProfileStage::Materialize);
  FeatureColumnBuffer buffer;
  const FeatureColumn column = order.column(winner->feature, buffer);
  if (column.size() != in.rows.size() || in.scratch.size() != in.rows.size()) {
    throw std::logic_error("axis scan order does not cover the node");
  }
  std::copy(column.rows.begin(), column.rows.end(), in.scratch.begin());
  SplitCandidate c;
  c.split = winner->split;
  c.gain = winner->gain;
  c.scratch_left_count = winner->left_count;
  state.best = std::move(c);
}

std::vector<std::size_t> coordinate_features(const Dataset& dataset) {
  const std::size_t d = dataset.cols();
  const auto& schema = dataset.feature_schema();
  std::vector<std::size_t> out;
  if (!schema) {
    if (d >= 2) out = {0, 1};
    return out;
  }
  for (std::size_t f = 0; f < d; ++f) {
    if (f < schema->kinds.size() && schema->kinds[f].is(FeatureKind::Tag::Spatial)) out.push_back(f);
  }
  if (!out.empty()) return out;
  for (std::size_t f = 0; f < d; ++f) {
    if (f >= schema->kinds.size() || schema->kinds[f].is(FeatureKind::Tag::Numeric) ||
        schema->kinds[f].is(FeatureKind::Tag::Spatial)) {
      out.push_back(f);
    }
  }
  return out;
}

std::vector<DiagonalDirection> expand_diagonal_directions(std::span<const std::size_t> coordinates,
                                                          std::span<const std::pair<double, double>> directions,
                                                          std::size_t fx) {
  std::vector<DiagonalDirection> out;
  for (const std::size_t fy : coordinates) {
    if (fy <= fx) continue;
    for (std::size_t k = 0; k < directions.size(); ++k) {
      out.push_back({fx, fy, k, directions[k].first, directions[k].second});
    }
  }
  return out;
}

SplitCandidate materialize_projection_split(Split split, double gain, const NodeSums& left_sums,
                                            const NodeSums& right_sums,
                                            std::span<const std::pair<double, RowIndex>> projected,
                                            std::size_t last_left_position, FitProfile& profile) {
  StageTimer timer(profile, FitProfileStage::Materialize);
  SplitCandidate c;
  const std::size_t cut = std::min(projected.size(), last_left_position + 1);
  c.left_rows.reserve(cut);
  c.right_rows.reserve(projected.size() - cut);
  for (std::size_t i = 0; i < projected.size(); ++i) (i < cut ? c.left_rows : c.right_rows).push_back(projected[i].second);
  c.left_sums = left_sums;
  c.right_sums = right_sums;
  c.split = std::move(split);
  c.gain = gain;
  return c;
}

}  // namespace vantrel::core
