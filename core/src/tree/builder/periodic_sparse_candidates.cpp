#include "vantrel/core/tree/builder/periodic_sparse_candidates.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include <tbb/parallel_for.h>

#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/tree/builder/gains.hpp"
#include "vantrel/core/tree/routing.hpp"

namespace vantrel::core {

namespace {

std::size_t minimum_leaf(const TreeBuilderSettings& settings) { return std::max<std::size_t>(settings.min_samples_leaf, 1); }

// The period to search a column with, or nothing when the column does not qualify.
std::optional<double> periodic_admission(const NodeSearchInputs& in, std::size_t feature, double splitter_period) {
  const std::size_t features[] = {feature};
  if (!interaction_allowed(in.settings, in.path_features, features)) return std::nullopt;
  const auto& schema = in.dataset.feature_schema();
  if (schema) {
    if (feature >= schema->kinds.size() || !schema->kinds[feature].is(FeatureKind::Tag::Periodic)) return std::nullopt;
    return static_cast<double>(schema->kinds[feature].period);
  }
  const double p = splitter_period;
  std::size_t count = 0;
  double lo = INFINITY, hi = -INFINITY;
  for (const RowIndex r : in.rows) {
    const double v = in.dataset.value(r, feature);
    if (!std::isfinite(v)) continue;
    if (v < 0.0 || v > p) return std::nullopt;
    ++count;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (count < 2 || lo > 0.25 * p || hi < 0.75 * p) return std::nullopt;
  return p;
}

struct PeriodicBins {
  std::vector<double> values;  // merged, ascending
  std::vector<NodeSums> sums;  // per merged value
  std::vector<double> boundaries;
  std::size_t finite_rows = 0;
};

std::optional<PeriodicBins> periodic_bins(const NodeSearchInputs& in, std::size_t feature, double period) {
  auto reduced = reduced_values_with_rows(in.rows, in.dataset, feature, period);
  std::stable_sort(reduced.begin(), reduced.end(), [](const ValueRow& a, const ValueRow& b) { return a.first < b.first; });
  PeriodicBins bins;
  bins.finite_rows = reduced.size();
  for (const auto& [v, r] : reduced) {
    if (bins.values.empty() || !(std::fabs(v - bins.values.back()) < 1e-12)) {
      bins.values.push_back(v);
      bins.sums.emplace_back();
    }
    bins.sums.back().add_row(in.weights[r], in.residuals[r]);
  }
  const std::size_t m = bins.values.size();
  if (m < 2) return std::nullopt;
  bins.boundaries = bins.values;
  for (std::size_t i = 0; i < m; ++i) {
    const double gap = reduce_periodic(bins.values[(i + 1) % m] - bins.values[i], period);
    bins.boundaries.push_back(reduce_periodic(bins.values[i] + gap / 2.0, period));
  }
  return bins;
}

void offer_all(std::vector<std::optional<SplitCandidate>>& results, std::optional<SplitCandidate>& best) {
  for (auto& r : results) {
    if (r) keep_better_candidate(best, std::move(*r));
  }
}

template <class Task>
std::vector<std::optional<SplitCandidate>> per_column(std::size_t count, Task task) {
  std::vector<std::optional<SplitCandidate>> results(count);
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) { results[i] = task(i); });
  return results;
}

bool sparse_column_admitted(const NodeSearchInputs& in, std::size_t column) {
  const std::size_t number = column + in.dataset.cols();
  const std::size_t features[] = {number};
  if (!interaction_allowed(in.settings, in.path_features, features)) return false;
  const auto& schema = in.dataset.feature_schema();
  return !schema || (number < schema->kinds.size() && schema->kinds[number].is(FeatureKind::Tag::SparseSet));
}

bool dense_set_column_admitted(const NodeSearchInputs& in, std::size_t column) {
  const std::size_t features[] = {column};
  if (!interaction_allowed(in.settings, in.path_features, features)) return false;
  const auto& schema = in.dataset.feature_schema();
  if (!schema) return true;
  if (in.dataset.has_sparse_sets()) return false;
  return column >= schema->kinds.size() || schema->kinds[column].is(FeatureKind::Tag::Numeric);
}

const SparseSetRow* sparse_row(const Dataset& dataset, std::size_t column, RowIndex row) {
  const auto& c = dataset.sparse_sets()[column];
  return row < c.size() ? &c[row] : nullptr;
}

// The winner of an L2 set scan: sums already in the candidate; the children's rows are the node's rows
// routed through the split with the function prediction uses.
void fill_children(const NodeSearchInputs& in, SplitCandidate& c) {
  for (const RowIndex r : in.rows) (goes_left_dataset(c.split, in.dataset, r) ? c.left_rows : c.right_rows).push_back(r);
}

std::optional<SplitCandidate> best_of_id_sums(const NodeSearchInputs& in, const NodeSums& node_sums,
                                              const std::map<std::uint64_t, NodeSums>& by_id,
                                              const std::function<Split(std::uint64_t)>& make_split) {
  std::optional<SplitCandidate> best;
  for (const auto& [id, sums] : by_id) {
    auto c = candidate_from_sums(minimum_leaf(in.settings), make_split(id), sums, node_sums);
    if (!c) continue;
    if (!best || c->gain > best->gain + 1e-12) best = std::move(c);
  }
  return best;
}

}  // namespace

double reduce_periodic(double value, double period) noexcept {
  double r = std::fmod(value, period);
  if (r < 0.0) r += std::fabs(period);
  return r;
}

std::vector<ValueRow> reduced_values_with_rows(std::span<const RowIndex> rows, const Dataset& dataset,
                                               std::size_t column, double period) {
  std::vector<ValueRow> out;
  out.reserve(rows.size());
  for (const RowIndex r : rows) {
    const double v = dataset.value(r, column);
    if (std::isfinite(v)) out.emplace_back(reduce_periodic(v, period), r);
  }
  return out;
}

std::optional<std::uint64_t> integer_id(double value) noexcept {
  if (!std::isfinite(value) || value < 0.0 || value >= 18446744073709551616.0) return std::nullopt;
  const auto id = static_cast<std::uint64_t>(value);
  if (static_cast<double>(id) != value) return std::nullopt;
  return id;
}

std::vector<std::uint64_t> integer_ids(std::span<const RowIndex> rows, const Dataset& dataset, std::size_t column) {
  std::vector<std::uint64_t> out;
  for (const RowIndex r : rows) {
    if (const auto id = integer_id(dataset.value(r, column))) out.push_back(*id);
  }
  return out;
}

std::optional<SplitCandidate> search_periodic_split(const NodeSearchInputs& in, std::size_t feature, double period) {
  const auto p = periodic_admission(in, feature, period);
  if (!p) return std::nullopt;
  const auto bins = periodic_bins(in, feature, *p);
  if (!bins) return std::nullopt;
  const auto& b = bins->boundaries;
  std::optional<SplitCandidate> best;
  for (std::size_t i = 0; i < b.size(); ++i) {
    for (std::size_t j = 0; j < b.size(); ++j) {
      if (i == j) continue;
      auto c = evaluate_split_candidate(in.settings, Split::PeriodicInterval{feature, *p, b[i], b[j], true}, in.dataset,
                                        in.residuals, in.weights, in.rows, in.parent_loss);
      if (c) keep_better_candidate(best, std::move(*c));
    }
  }
  return best;
}

std::optional<SplitCandidate> scan_periodic_split(const NodeSearchInputs& in, std::size_t feature, double period) {
  const auto p = periodic_admission(in, feature, period);
  if (!p) return std::nullopt;
  const auto bins = periodic_bins(in, feature, *p);
  if (!bins) return std::nullopt;
  const std::size_t msl = minimum_leaf(in.settings);
  const std::size_t n = bins->finite_rows;
  if (n < 2 * msl) return std::nullopt;
  NodeSums total;
  for (const auto& s : bins->sums) total.add(s);
  const double parent = in.parent_loss == 0.0 ? sums_sse(total) : in.parent_loss;
  const auto& b = bins->boundaries;
  const auto& values = bins->values;
  const std::size_t m = values.size();
  // Row counts before each bin: an interval's inside count is exact from them, so intervals that leave
  // a side too small are skipped before any sum is formed.
  std::vector<std::uint64_t> counts_before(m + 1, 0);
  for (std::size_t k = 0; k < m; ++k) counts_before[k + 1] = counts_before[k] + bins->sums[k].row_count;
  // The bins inside [start, end] (or its wrap) are the index ranges [0, a) and [c, d); they are summed in
  // ascending bin order, the order a scan of every bin would add them in.
  auto first_at_or_above = [&](double v) {
    return static_cast<std::size_t>(std::lower_bound(values.begin(), values.end(), v) - values.begin());
  };
  auto first_above = [&](double v) {
    return static_cast<std::size_t>(std::upper_bound(values.begin(), values.end(), v) - values.begin());
  };
  std::optional<Split::PeriodicInterval> best;
  double best_gain = 0.0, best_width = 0.0;
  NodeSums best_inside;
  std::size_t best_a = 0, best_c = 0, best_d = 0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    for (std::size_t j = 0; j < b.size(); ++j) {
      if (!(std::fabs(b[i] - b[j]) >= 1e-12)) continue;
      std::size_t a = 0, c = 0, d = 0;
      if (b[i] <= b[j]) {
        c = first_at_or_above(b[i]);
        d = std::max(c, first_above(b[j]));
      } else {
        a = first_above(b[j]);
        c = std::max(a, first_at_or_above(b[i]));
        d = m;
      }
      const std::uint64_t k_inside = counts_before[a] + (counts_before[d] - counts_before[c]);
      if (k_inside < msl || n - k_inside < msl) continue;
      NodeSums inside;
      for (std::size_t k = 0; k < a; ++k) inside.add(bins->sums[k]);
      for (std::size_t k = c; k < d; ++k) inside.add(bins->sums[k]);
      const double gain = two_way_gain(parent, inside, total - inside);
      const Split::PeriodicInterval interval{feature, *p, b[i], b[j], true};
      const double width = periodic_interval_width(interval);
      const bool wins = !best || gain > best_gain + 1e-12 ||
                        (std::fabs(gain - best_gain) <= 1e-12 && width < best_width - 1e-12);
      if (wins) {
        best = interval;
        best_gain = gain;
        best_width = width;
        best_inside = inside;
        best_a = a;
        best_c = c;
        best_d = d;
      }
    }
  }
  if (!best) return std::nullopt;
  SplitCandidate c;
  c.split = *best;
  // The children's rows are the node's rows routed through the final split with the function
  // prediction uses. The scan counted a row inside when its bin is; values merged into one bin and a
  // boundary that routing reads on the circle as 0 rather than the period can make the two differ, and
  // then the sums and the gain follow the routed rows.
  bool agrees = true;
  for (const RowIndex r : in.rows) {
    const bool left = goes_left_dataset(c.split, in.dataset, r);
    (left ? c.left_rows : c.right_rows).push_back(r);
    const double v = in.dataset.value(r, feature);
    bool counted = false;
    if (std::isfinite(v)) {
      const std::size_t bin = first_above(reduce_periodic(v, *p)) - 1;
      counted = bin < best_a || (best_c <= bin && bin < best_d);
    }
    agrees = agrees && counted == left;
  }
  if (agrees) {
    c.left_sums = best_inside;
    c.right_sums = total - best_inside;
    c.gain = best_gain;
    return c;
  }
  if (c.left_rows.size() < msl || c.right_rows.size() < msl) return std::nullopt;
  c.left_sums = node_sums(in.residuals, in.weights, c.left_rows);
  c.right_sums = node_sums(in.residuals, in.weights, c.right_rows);
  c.gain = two_way_gain(parent, *c.left_sums, *c.right_sums);
  return c;
}

std::optional<SplitCandidate> search_sparse_list_split(const NodeSearchInputs& in, std::size_t column) {
  if (!sparse_column_admitted(in, column) || in.rows.empty()) return std::nullopt;
  std::vector<std::uint64_t> ids;
  for (const RowIndex r : in.rows) {
    if (const auto* row = sparse_row(in.dataset, column, r)) ids.insert(ids.end(), row->begin(), row->end());
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::optional<SplitCandidate> best;
  for (const std::uint64_t id : ids) {
    auto c = evaluate_split_candidate(in.settings, Split::SparseListContainsAny{column, {id}, false}, in.dataset,
                                      in.residuals, in.weights, in.rows, in.parent_loss);
    if (c) keep_better_candidate(best, std::move(*c));
  }
  return best;
}

std::optional<SplitCandidate> search_dense_set_split(const NodeSearchInputs& in, std::size_t column) {
  if (!dense_set_column_admitted(in, column) || in.rows.empty()) return std::nullopt;
  auto ids = integer_ids(in.rows, in.dataset, column);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::optional<SplitCandidate> best;
  for (const std::uint64_t id : ids) {
    auto c = evaluate_split_candidate(in.settings, Split::SparseSetContainsAny{column, {id}, false}, in.dataset,
                                      in.residuals, in.weights, in.rows, in.parent_loss);
    if (c) keep_better_candidate(best, std::move(*c));
  }
  return best;
}

std::optional<SplitCandidate> scan_sparse_list_split(const NodeSearchInputs& in, const NodeSums& node_sums,
                                                     std::size_t column) {
  if (!sparse_column_admitted(in, column)) return std::nullopt;
  std::map<std::uint64_t, NodeSums> by_id;
  for (const RowIndex r : in.rows) {
    if (const auto* row = sparse_row(in.dataset, column, r)) {
      for (const std::uint64_t id : *row) by_id[id].add_row(in.weights[r], in.residuals[r]);
    }
  }
  auto best = best_of_id_sums(in, node_sums, by_id, [&](std::uint64_t id) {
    return Split(Split::SparseListContainsAny{column, {id}, false});
  });
  // Rows are ascending without repeats, so each holding the id was summed once under it.
  if (best) fill_children(in, *best);
  return best;
}

std::optional<SplitCandidate> scan_dense_set_split(const NodeSearchInputs& in, const NodeSums& node_sums,
                                                   std::size_t column) {
  if (!dense_set_column_admitted(in, column)) return std::nullopt;
  std::map<std::uint64_t, NodeSums> by_id;
  for (const RowIndex r : in.rows) {
    if (const auto id = integer_id(in.dataset.value(r, column))) by_id[*id].add_row(in.weights[r], in.residuals[r]);
  }
  auto best = best_of_id_sums(in, node_sums, by_id, [&](std::uint64_t id) {
    return Split(Split::SparseSetContainsAny{column, {id}, false});
  });
  // integer_id accepts exactly the values routing's membership test reads as an id.
  if (best) fill_children(in, *best);
  return best;
}

std::optional<SplitCandidate> candidate_from_sums(std::size_t minimum_leaf_size, Split split, const NodeSums& inside,
                                                  const NodeSums& node_sums) {
  const std::uint64_t n = node_sums.row_count;
  const std::uint64_t k = inside.row_count;
  if (k < minimum_leaf_size || k > n || n - k < minimum_leaf_size) return std::nullopt;
  SplitCandidate c;
  c.split = std::move(split);
  c.left_sums = inside;
  c.right_sums = node_sums - inside;
  c.left_rows.reserve(k);
  c.right_rows.reserve(n - k);
  c.gain = sums_sse(node_sums) - sums_sse(inside) - sums_sse(*c.right_sums);
  return c;
}

void periodic_split_candidates(SplitSearchState& state, double period) {
  if (!std::isfinite(period) || !(period > 0.0)) return;
  const NodeSearchInputs in{state.in.settings, state.in.dataset, state.in.residuals, state.in.weights,
                            state.in.rows,     state.parent_loss, state.in.path_features};
  const bool exact = needs_exact_candidates(in.settings, false);
  auto results = per_column(in.dataset.cols(), [&](std::size_t f) {
    return exact ? search_periodic_split(in, f, period) : scan_periodic_split(in, f, period);
  });
  offer_all(results, state.best);
}

void sparse_set_split_candidates(SplitSearchState& state) {
  const NodeSearchInputs in{state.in.settings, state.in.dataset, state.in.residuals, state.in.weights,
                            state.in.rows,     state.parent_loss, state.in.path_features};
  const bool exact = needs_exact_candidates(in.settings, false);
  NodeSums sums;
  if (!exact) sums = node_sums(in.residuals, in.weights, in.rows);
  auto lists = per_column(in.dataset.sparse_set_count(), [&](std::size_t s) {
    return exact ? search_sparse_list_split(in, s) : scan_sparse_list_split(in, sums, s);
  });
  offer_all(lists, state.best);
  auto dense = per_column(in.dataset.cols(), [&](std::size_t f) {
    return exact ? search_dense_set_split(in, f) : scan_dense_set_split(in, sums, f);
  });
  offer_all(dense, state.best);
}

}  // namespace vantrel::core
