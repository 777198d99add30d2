#pragma once
// The exact axis search for splits scored by their node loss (absolute, pinball and Huber losses,
// and squared error under monotonic or interaction constraints): one sweep of each feature's sorted
// order. The node's residuals are ranked once and the left side's ranks are marked in a bit set (the
// right side is the rest). Under the absolute and pinball losses each side keeps a cursor on its
// alpha-quantile rank with the sums below it; moving a row across the threshold and re-aiming the
// cursors at the sides' new targets walks only the ranks between the old and new quantiles. The Huber
// loss reads its sums below and above any residual from Fenwick trees over the ranks (the left side's
// tree and the node's tree minus it). No candidate routes, copies or sorts rows.
//
// A candidate's loss is taken in closed form from those sums, e.g. q (W_below - W_above) + S_above -
// S_below for the absolute loss, with residuals measured from the node's middle residual. It may
// therefore differ from the row-order sum in the last bits; the winning split's gain and the leaves
// are computed from its rows as before.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/core/tree/builder/split_search.hpp"

namespace vantrel::core {

// Whether the sweep scores these settings' exact search: hard routing and no graph split
// regularization (whose penalty reads every row's value).
bool exact_sweep_applies(const TreeBuilderSettings& settings);

// Sums over some of a node's rows, residuals measured from the node's centre.
struct RankSums {
  double w = 0.0;  // sum of w
  double s = 0.0;  // sum of w * (r - c)
  double q = 0.0;  // sum of w * (r - c)^2 (Huber only)
};

// The node's residuals in ascending order and each row's rank among them (under squared error,
// which reads no ranks, only the row entries and the sums).
class NodeResidualRanks {
 public:
  // Nothing usable (usable() false) when a residual or weight of the node is not finite.
  NodeResidualRanks(const SplitSearchInputs& in);
  bool usable() const noexcept { return usable_; }
  std::size_t size() const noexcept { return size_; }
  double raw(std::size_t k) const noexcept { return raw_[k]; }
  double centred(std::size_t k) const noexcept { return centred_[k]; }
  // The residual the centred values are measured from.
  double centre() const noexcept { return centre_; }
  std::span<const double> centred() const noexcept { return centred_; }
  // What the sweep reads of a node row, packed so that a row in a feature's order costs one cache line.
  struct RowEntry {
    double weight;
    double weighted_residual;  // w * r
    double centred;            // r - centre
    RowIndex rank;
  };
  const RowEntry& row(RowIndex row) const noexcept { return rows_[row]; }
  RowIndex rank(RowIndex row) const noexcept { return rows_[row].rank; }
  // Weight and w * (r - c) of the row at each rank (absolute and pinball losses only).
  struct RankCell {
    double w;
    double s;
  };
  std::span<const RankCell> rank_cells() const noexcept { return rank_cells_; }
  // The Fenwick tree of every row of the node (1-based cells).
  std::span<const RankSums> total_tree() const noexcept { return total_tree_; }
  // Sequential sums over the node's rows, in row order: weights, raw and centred weighted residuals.
  double weight_sum() const noexcept { return weight_sum_; }
  double raw_sum() const noexcept { return raw_sum_; }
  const RankSums& centred_sums() const noexcept { return centred_sums_; }

 private:
  bool usable_ = true;
  std::size_t size_ = 0;
  std::vector<double> raw_;
  std::vector<double> centred_;
  double centre_ = 0.0;
  std::unique_ptr<RowEntry[]> rows_;  // indexed by training row; set at the node's rows
  std::vector<RankCell> rank_cells_;
  std::vector<RankSums> total_tree_;
  double weight_sum_ = 0.0;
  double raw_sum_ = 0.0;
  RankSums centred_sums_;
};

// The best threshold of one feature found by the sweep.
struct ExactSweepResult {
  double threshold = 0.0;
  double gain = 0.0;
  std::size_t left_count = 0;
};

// Sweeps `column` (the node's rows in the feature's order, covering the node)
// for the best threshold of `feature`: the midpoints between distinct consecutive values, or when
// `thresholds` (ascending) is given, those of them that separate two values (the first of several
// giving the same partition); both sides holding min_samples_leaf rows, the monotonic constraint
// respected, the first best kept on ties within 1e-12.
std::optional<ExactSweepResult> sweep_exact_feature(const SplitSearchState& state, const NodeResidualRanks& ranks,
                                                    const FeatureColumn& column, std::size_t feature,
                                                    std::span<const double> thresholds = {});

// One feature's outcome in a search by sweeps: the sweep's best threshold, or a candidate scored by
// routing (a feature whose order misses rows).
struct SweepOutcome {
  std::optional<ExactSweepResult> swept;
  std::optional<SplitCandidate> routed;
};

// Folds the outcomes (indexed by feature) in feature order into state.best by candidate_beats; only
// the winner's rows are routed, and its gain is then the one routing gives.
void fold_sweep_outcomes(SplitSearchState& state, std::vector<SweepOutcome>& outcomes);

}  // namespace vantrel::core
