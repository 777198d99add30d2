// The histogram axis search of one AxisHistogram splitter.

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/tree/builder/axis_candidates.hpp"
#include "vantrel/core/tree/builder/binning.hpp"
#include "vantrel/core/tree/builder/exact_sweep.hpp"
#include "vantrel/core/tree/builder/gains.hpp"
#include "vantrel/core/tree/builder/histogram.hpp"

namespace vantrel::core {

namespace {

bool is_sparse_set_kind(const Dataset& dataset, std::size_t feature) {
  const auto& schema = dataset.feature_schema();
  return schema && feature < schema->kinds.size() && schema->kinds[feature].is(FeatureKind::Tag::SparseSet);
}

void add_row(HistogramCell& cell, double w, double y) {
  const double wy = w * y;
  cell.row_count += 1.0;
  cell.weight_sum += w;
  cell.weighted_residual_sum += wy;
  cell.weighted_residual_square_sum += wy * y;
}

std::size_t worker_count() {
  const int p = tbb::this_task_arena::max_concurrency();
  return p > 0 ? static_cast<std::size_t>(p) : 1;
}

bool result_beats(const HistogramSplitResult& r, const std::optional<SplitCandidate>& best) {
  return !best || candidate_beats(r.split, r.gain, &best->split, best->gain);
}

// Full evaluation of one feature's thresholds (losses other than L2/LogL2, constraints, graph terms).
std::optional<SplitCandidate> histogram_feature_candidate(const SplitSearchState& state, std::size_t f,
                                                          std::size_t bins) {
  const SplitSearchInputs& in = state.in;
  const std::size_t feature_list[1] = {f};
  if (!interaction_allowed(in.settings, in.path_features, feature_list)) return std::nullopt;
  if (is_sparse_set_kind(in.dataset, f)) return std::nullopt;
  std::vector<double> thresholds;
  const auto& ctx = in.context;
  if (ctx.histogram_enabled && ctx.histogram_bins == bins && f < ctx.feature_bins.size() && ctx.feature_bins[f]) {
    thresholds = ctx.feature_bins[f]->cut_points;
  } else {
    std::vector<double> values;
    values.reserve(in.rows.size());
    for (const RowIndex r : in.rows) {
      const double v = in.dataset.value(r, f);
      if (std::isfinite(v)) values.push_back(v);
    }
    thresholds = compute_cut_points(values, bins);
  }
  std::optional<SplitCandidate> best;
  for (const double t : thresholds) {
    auto c = evaluate_split_candidate(in.settings, Split::Axis{f, t, true}, in.dataset, in.residuals, in.weights,
                                      in.rows, state.parent_loss);
    if (c) keep_better_candidate(best, std::move(*c));
  }
  return best;
}

// The thresholds of one feature's histogram search: the per-fit cut points when the context bins with
// `bins`, else cut points of the node's finite values.
std::vector<double> feature_thresholds(const SplitSearchInputs& in, std::size_t f, std::size_t bins) {
  const auto& ctx = in.context;
  if (ctx.histogram_enabled && ctx.histogram_bins == bins && f < ctx.feature_bins.size() && ctx.feature_bins[f]) {
    return ctx.feature_bins[f]->cut_points;
  }
  std::vector<double> values;
  values.reserve(in.rows.size());
  for (const RowIndex r : in.rows) {
    const double v = in.dataset.value(r, f);
    if (std::isfinite(v)) values.push_back(v);
  }
  return compute_cut_points(values, bins);
}

// The histogram search under a loss scored by its node loss, by sweeps over each feature's sorted
// values with the cut points as thresholds.
void histogram_sweep_search(SplitSearchState& state, std::size_t bins, const NodeResidualRanks& ranks) {
  const SplitSearchInputs& in = state.in;
  // The order carried down to the node, or the node's rows sorted.
  const auto column_of = [&](std::size_t f, FeatureColumnBuffer& buffer) {
    return in.node_order != nullptr ? sorted_node_column(in, f, buffer) : sort_node_column(in, f, buffer);
  };
  std::vector<SweepOutcome> outcomes = sweep_features(
      state, ranks,
      [&](std::size_t f, FeatureColumnBuffer& buffer, std::vector<double>& thresholds,
          SweepOutcome& outcome) -> std::optional<FeatureColumn> {
        const std::size_t feature_list[1] = {f};
        if (!interaction_allowed(in.settings, in.path_features, feature_list)) return std::nullopt;
        if (is_sparse_set_kind(in.dataset, f)) return std::nullopt;
        if (in.node_order != nullptr && in.node_order->count(f) != in.rows.size()) {
          outcome.routed = histogram_feature_candidate(state, f, bins);
          return std::nullopt;
        }
        const FeatureColumn column = column_of(f, buffer);
        if (column.size() != in.rows.size()) {
          outcome.routed = histogram_feature_candidate(state, f, bins);
          return std::nullopt;
        }
        thresholds = feature_thresholds(in, f, bins);
        if (thresholds.empty()) return std::nullopt;
        return column;
      },
      column_of);
  fold_sweep_outcomes(state, outcomes, column_of);
}

// Turns the winning result into the node's best: prebuilt leaves at the last level, else the rows
// partitioned into the node's scratch and, when the children may split, their histograms (the smaller
// one accumulated, the larger one the node histogram minus it).
void materialize_histogram_split(SplitSearchState& state, const HistogramSplitResult& result,
                                 std::optional<Histogram>& node_hist, std::span<double> row_values) {
  const SplitSearchInputs& in = state.in;
  const auto& ctx = in.context;
  StageTimer timer(in.profile, FitProfileStage::Materialize);
  const auto* axis = result.split.as<Split::Axis>();
  if (axis == nullptr || axis->feature >= ctx.feature_bins.size() || !ctx.feature_bins[axis->feature]) return;
  if (!result_beats(result, state.best)) return;
  const std::span<const std::uint16_t> codes = ctx.feature_bins[axis->feature]->codes;
  const std::size_t bin = result.bin;
  SplitCandidate c;
  c.split = result.split;
  c.gain = result.gain;
  c.left_sums = result.left_sums;
  c.right_sums = result.right_sums;
  if (!row_values.empty() && ctx.histogram_all_features) {
    const double lambda = std::max(in.settings.constant_lambda_l2, 0.0);
    auto side_value = [&](const NodeSums& s) {
      return s.weight_sum > 0.0 ? s.weighted_residual_sum / (s.weight_sum + lambda) : 0.0;
    };
    const double lv = side_value(result.left_sums), rv = side_value(result.right_sums);
    {
      StageTimer part(in.profile, FitProfileStage::MaterializePartition);
      // Each row's value is a plain store to its own slot, so the rows may be split among workers.
      const std::span<const double> base = in.row_value_base;
      const double scale = in.row_value_scale;
      const auto assign = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          const RowIndex r = in.rows[i];
          const double v = codes[r] <= bin ? lv : rv;
          row_values[r] = base.empty() ? v : v * scale + base[r];
        }
      };
      const std::size_t m = in.rows.size();
      if (m >= kParallelNodeRows && worker_count() > 1) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, m, 16384),
                          [&](const tbb::blocked_range<std::size_t>& range) { assign(range.begin(), range.end()); });
      } else {
        assign(0, m);
      }
    }
    c.left_leaf = Node::Leaf{lv, result.left_sums.weight_sum, sums_sse(result.left_sums)};
    c.right_leaf = Node::Leaf{rv, result.right_sums.weight_sum, sums_sse(result.right_sums)};
    state.best = std::move(c);
    return;
  }
  const std::size_t msl = in.settings.min_samples_leaf;
  const bool child_hists = result.left_count >= 2 * msl && result.right_count >= 2 * msl && node_hist &&
                           in.children_may_split && ctx.histogram_all_features;
  const bool left_smaller = result.left_count <= result.right_count;
  std::optional<Histogram> smaller;
  if (child_hists) {
    StageTimer prep(in.profile, FitProfileStage::HistPrepare);
    smaller = in.pool ? in.pool->acquire() : Histogram(node_hist->size());
  }
  const std::size_t left_count = static_cast<std::size_t>(result.left_count);
  if (in.scratch.size() != in.rows.size() || left_count > in.rows.size()) {
    throw std::logic_error("histogram split counts do not fit the node");
  }
  {
    StageTimer part(in.profile, FitProfileStage::MaterializePartition);
    partition_rows_by_codes(in.rows, codes, bin, in.scratch.subspan(0, left_count), in.scratch.subspan(left_count),
                            ctx.histogram_all_features, worker_count());
  }
  c.scratch_left_count = left_count;
  if (child_hists) {
    StageTimer sub(in.profile, FitProfileStage::MaterializeChildHist);
    const auto smaller_rows = left_smaller ? in.scratch.subspan(0, left_count) : in.scratch.subspan(left_count);
    subtract_child_histogram(ctx, *node_hist, *smaller, smaller_rows, in.residuals, in.weights, worker_count());
    if (left_smaller) {
      c.left_histogram = std::move(*smaller);
      c.right_histogram = std::move(*node_hist);
    } else {
      c.left_histogram = std::move(*node_hist);
      c.right_histogram = std::move(*smaller);
    }
    node_hist.reset();
  }
  state.best = std::move(c);
}

void context_histogram_search(SplitSearchState& state, std::span<double> row_values) {
  const SplitSearchInputs& in = state.in;
  const auto& ctx = in.context;
  const std::size_t bins = ctx.histogram_bins;
  // The node histogram: the parent's, or accumulated here. Either way the search owns it now; it is
  // handed to a child or returned to the pool.
  std::optional<Histogram> node_hist;
  std::optional<HistogramSplitResult> winner;
  {
    StageTimer hist_stage(in.profile, FitProfileStage::Histogram);
    if (in.node_histogram != nullptr && !in.node_histogram->empty()) {
      node_hist = std::move(*in.node_histogram);
      in.node_histogram->clear();
    } else {
      {
        StageTimer prep(in.profile, FitProfileStage::HistPrepare);
        node_hist = in.pool ? in.pool->acquire() : Histogram(bins * ctx.bin_stride);
      }
      StageTimer acc(in.profile, FitProfileStage::HistAccumulate);
      accumulate_histograms(ctx, in.rows, in.residuals, in.weights, *node_hist, ctx.histogram_all_features,
                            worker_count());
    }
    StageTimer score(in.profile, FitProfileStage::HistScore);
    std::optional<NodeSums> totals;
    if (ctx.histogram_all_features) totals = histogram_totals(ctx, *node_hist);
    const auto& indices = ctx.histogram_feature_indices;
    std::vector<std::optional<HistogramSplitResult>> results(indices.size());
    auto scan = [&](std::size_t i) {
      const std::size_t f = indices[i];
      const std::size_t feature_list[1] = {f};
      if (!interaction_allowed(in.settings, in.path_features, feature_list)) return;
      if (!ctx.feature_bins[f]) throw std::logic_error("histogram_feature_indices contains prebinned features");
      const FeatureBins& fb = *ctx.feature_bins[f];
      results[i] = histogram_split_from_codes(std::span<const HistogramCell>(node_hist->data() + f * bins, bins),
                                              fb.bin_count, f, fb.cut_points, in.settings.min_samples_leaf,
                                              state.parent_loss, totals);
    };
    // Each feature's scan is independent and the results are combined in feature order below, so
    // scanning them in parallel changes nothing but the time. One task per feature: short tasks keep
    // a worker held up elsewhere from delaying the node.
    if (indices.size() > 1 && worker_count() > 1) {
      tbb::parallel_for(std::size_t{0}, indices.size(), [&](std::size_t i) { scan(i); }, tbb::simple_partitioner());
    } else {
      for (std::size_t i = 0; i < indices.size(); ++i) scan(i);
    }
    for (auto& r : results) {
      if (!r) continue;
      if (state.best && !candidate_beats(r->split, r->gain, &state.best->split, state.best->gain)) continue;
      if (!winner || candidate_beats(r->split, r->gain, &winner->split, winner->gain)) winner = std::move(r);
    }
  }
  if (winner) materialize_histogram_split(state, *winner, node_hist, row_values);
  if (node_hist) {
    if (in.pool) in.pool->release(std::move(*node_hist));
  }
}

void node_local_histogram_search(SplitSearchState& state, std::size_t bins, std::span<double> row_values) {
  const SplitSearchInputs& in = state.in;
  const auto& ctx = in.context;
  const std::size_t msl = in.settings.min_samples_leaf;
  std::optional<HistogramSplitResult> coded_winner;
  {
    StageTimer hist_stage(in.profile, FitProfileStage::Histogram);
    std::vector<HistogramCell> cells(bins);
    for (std::size_t f = 0; f < in.dataset.cols(); ++f) {
      const std::size_t feature_list[1] = {f};
      if (!interaction_allowed(in.settings, in.path_features, feature_list)) continue;
      if (is_sparse_set_kind(in.dataset, f)) continue;
      std::fill(cells.begin(), cells.end(), HistogramCell{});
      if (ctx.histogram_enabled && ctx.histogram_bins == bins && f < ctx.feature_bins.size() && ctx.feature_bins[f]) {
        const FeatureBins& fb = *ctx.feature_bins[f];
        for (const RowIndex r : in.rows) {
          const std::uint16_t code = fb.codes[r];
          if (code != kMissingBinCode) add_row(cells[code], in.weights[r], in.residuals[r]);
        }
        StageTimer score(in.profile, FitProfileStage::HistScore);
        auto r = histogram_split_from_codes(cells, fb.bin_count, f, fb.cut_points, msl, state.parent_loss, std::nullopt);
        if (!r) continue;
        if (state.best && !candidate_beats(r->split, r->gain, &state.best->split, state.best->gain)) continue;
        if (!coded_winner || candidate_beats(r->split, r->gain, &coded_winner->split, coded_winner->gain)) {
          coded_winner = std::move(r);
        }
        continue;
      }
      double lo = INFINITY, hi = -INFINITY;
      for (const RowIndex r : in.rows) {
        const double v = in.dataset.value(r, f);
        if (!std::isfinite(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      if (!std::isfinite(lo) || !(lo < hi)) continue;
      const double scale = static_cast<double>(bins) / (hi - lo);
      for (const RowIndex r : in.rows) {
        const double v = in.dataset.value(r, f);
        if (!std::isfinite(v)) continue;
        double b = std::floor((v - lo) * scale);
        if (!(b > 0.0)) b = 0.0;
        const std::size_t bi = std::min(static_cast<std::size_t>(b), bins - 1);
        add_row(cells[bi], in.weights[r], in.residuals[r]);
      }
      std::vector<double> thresholds(bins - 1);
      for (std::size_t k = 1; k < bins; ++k) {
        const double threshold = lo + static_cast<double>(k) / scale;
        thresholds[k - 1] = threshold < hi ? threshold : std::nan("");
      }
      std::optional<double> to_beat;
      if (state.best) to_beat = state.best->gain;
      const auto r = scan_histogram_feature(cells, bins, f, thresholds, msl, state.parent_loss, std::nullopt, to_beat);
      if (!r) continue;
      StageTimer mat(in.profile, FitProfileStage::Materialize);
      SplitCandidate c;
      c.split = r->split;
      c.gain = r->gain;
      const double threshold = thresholds[r->bin];
      for (const RowIndex row : in.rows) (in.dataset.value(row, f) <= threshold ? c.left_rows : c.right_rows).push_back(row);
      state.best = std::move(c);
    }
  }
  if (coded_winner) {
    std::optional<Histogram> none;
    materialize_histogram_split(state, *coded_winner, none, row_values);
  }
}

}  // namespace

void histogram_split_search(SplitSearchState& state, std::size_t bins) {
  const SplitSearchInputs& in = state.in;
  const TreeBuilderSettings& s = in.settings;
  bins = clamp_histogram_bins(bins);
  if (!s.loss.is_squared_error() || !s.monotonic_constraints.empty() || s.graph_split_regularization) {
    if (exact_sweep_applies(s)) {
      const NodeResidualRanks ranks(in);
      if (ranks.usable()) {
        histogram_sweep_search(state, bins, ranks);
        return;
      }
    }
    const std::size_t d = in.dataset.cols();
    std::vector<std::optional<SplitCandidate>> per_feature(d);
    tbb::parallel_for(std::size_t{0}, d, [&](std::size_t f) { per_feature[f] = histogram_feature_candidate(state, f, bins); });
    for (auto& c : per_feature) {
      if (c) keep_better_candidate(state.best, std::move(*c));
    }
    return;
  }
  const auto& ctx = in.context;
  if (ctx.histogram_enabled && ctx.bin_stride > 0 && ctx.histogram_bins == bins) {
    context_histogram_search(state, in.row_values);
  } else {
    node_local_histogram_search(state, bins, in.row_values);
  }
}

}  // namespace vantrel::core
