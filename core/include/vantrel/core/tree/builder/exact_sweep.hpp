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
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/core/tree/builder/residual_rows.hpp"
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
  // Nothing usable (usable() false) when a residual or weight of the node is not finite. The row
  // entries come from the inputs' pool when they name one.
  NodeResidualRanks(const SplitSearchInputs& in);
  ~NodeResidualRanks();
  NodeResidualRanks(const NodeResidualRanks&) = delete;
  NodeResidualRanks& operator=(const NodeResidualRanks&) = delete;
  bool usable() const noexcept { return usable_; }
  std::size_t size() const noexcept { return size_; }
  double raw(std::size_t k) const noexcept { return raw_[k]; }
  const double* raw_data() const noexcept { return raw_.data(); }
  double centred(std::size_t k) const noexcept { return centred_[k]; }
  // The residual the centred values are measured from.
  double centre() const noexcept { return centre_; }
  std::span<const double> centred() const noexcept { return centred_; }
  // Whether every row of the node weighs 1: the sweep then reads a row's residual itself or, under
  // ranked losses, its residual and rank (unit_data()); otherwise its entry (row()).
  bool unit_weights() const noexcept { return unit_weights_; }
  // What the sweep reads of a node row.
  using RowEntry = ResidualRow;
  const RowEntry& row(RowIndex row) const noexcept { return rows_.rows[row]; }
  const RowEntry* row_data() const noexcept { return rows_.rows.get(); }
  RowIndex rank(RowIndex row) const noexcept { return unit_weights_ ? rows_.units[row].rank : rows_.rows[row].rank; }
  // Rows of unit weight under ranked losses: each row's residual and rank (else null).
  const UnitRow* unit_data() const noexcept { return has_ranks_ && unit_weights_ ? rows_.units.get() : nullptr; }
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
  // Except under the Huber loss: more than the rounding of any closed-form loss or gain of the node,
  // plus the winners' tie margins.
  double rounding_margin() const noexcept { return rounding_margin_; }
  // The node's alpha-quantile rank (absolute and pinball losses) with the weight and w (r - c) of the
  // ranks below it, summed in rank order; size() when rounding leaves every running weight short.
  struct QuantileStart {
    std::size_t rank = 0;
    double below_w = 0.0;
    double below_s = 0.0;
  };
  const QuantileStart& node_quantile() const noexcept { return node_quantile_; }
  // Under the absolute and pinball losses, whether every residual is the lowest or the highest one,
  // with those two and the weight of the rows at the lowest (summed in row order).
  bool two_valued() const noexcept { return two_valued_; }
  double low() const noexcept { return low_; }
  double high() const noexcept { return high_; }
  double low_weight_sum() const noexcept { return low_weight_sum_; }
  // Two-valued nodes of unit weight: bit r set when training row r is a node row at the low value
  // (a set small enough to stay in the nearest cache while a sweep reads it in a feature's order).
  bool low_row(RowIndex row) const noexcept { return (low_rows_[row >> 6] >> (row & 63)) & 1; }
  bool has_low_rows() const noexcept { return !low_rows_.empty(); }
  const std::uint64_t* low_row_bits() const noexcept { return low_rows_.data(); }

 private:
  bool usable_ = true;
  bool unit_weights_ = true;
  // Whether rows have ranks: under ranked losses, except on two-valued nodes of unit weight.
  bool has_ranks_ = false;
  std::size_t size_ = 0;
  std::vector<double> raw_;
  std::vector<double> centred_;
  double centre_ = 0.0;
  ResidualRowPool* pool_ = nullptr;
  ResidualRowPool::Buffer rows_;  // indexed by training row; set at the node's rows
  std::vector<RankCell> rank_cells_;
  std::vector<RankSums> total_tree_;
  double weight_sum_ = 0.0;
  double raw_sum_ = 0.0;
  RankSums centred_sums_;
  double rounding_margin_ = 0.0;
  QuantileStart node_quantile_;
  bool two_valued_ = false;
  double low_ = 0.0;
  double high_ = 0.0;
  double low_weight_sum_ = 0.0;
  std::vector<std::uint64_t> low_rows_;
};

// The best threshold of one feature found by the sweep.
struct ExactSweepResult {
  double threshold = 0.0;
  double gain = 0.0;
  std::size_t left_count = 0;
};

// One feature's outcome in a search by sweeps: the sweep's best threshold, or a candidate scored by
// routing (a feature whose order misses rows).
struct SweepOutcome {
  std::optional<ExactSweepResult> swept;
  std::optional<SplitCandidate> routed;
};

// What a first, coarse sweep of a feature learns: for each block of rows an upper bound on the gain of
// any candidate in it, and the best gain among the candidates it scored.
struct SweepBounds {
  std::vector<double> block_bounds;
  std::optional<double> best;
  // Under squared error, the left side's sums at each block's start.
  std::vector<RankSums> block_sums;
  std::vector<double> block_raw;
  // On two-valued nodes of unit weight, each block's masks of its low rows, candidate ends and routed
  // candidates, and the low rows before it.
  std::vector<std::uint64_t> block_low;
  std::vector<std::uint64_t> block_ends;
  std::vector<std::uint64_t> block_routes;
  std::vector<std::uint64_t> block_low_before;
};

// Feature f's column to sweep, with its thresholds when they are fixed (ascending), or nothing when
// the feature is not swept (the outcome may then hold a candidate scored by routing).
using ColumnOpener = std::function<std::optional<FeatureColumn>(std::size_t f, FeatureColumnBuffer& buffer,
                                                                std::vector<double>& thresholds,
                                                                SweepOutcome& outcome)>;
// The same column again.
using ColumnReopener = std::function<FeatureColumn(std::size_t f, FeatureColumnBuffer& buffer)>;

// Sweeps every feature's column (the node's rows in the feature's order, covering the node) for its
// best threshold: the midpoints between distinct consecutive values, or when thresholds are given,
// those of them that separate two values (the first of several giving the same partition); both sides
// holding min_samples_leaf rows, the monotonic constraint respected, the first best kept on ties within
// 1e-12. Features run in parallel; except under the Huber loss in two rounds, the second skipping
// blocks of rows no candidate of which could win the node.
std::vector<SweepOutcome> sweep_features(const SplitSearchState& state, const NodeResidualRanks& ranks,
                                         const ColumnOpener& open, const ColumnReopener& reopen);

// The widest vector lanes the sweep scores candidates with: the CPU's, or less when limited (tests
// compare the lanes' results with the scalar ones). Every width computes the same values.
enum class SweepLanes { Scalar, Avx2, Avx512 };
SweepLanes sweep_lanes() noexcept;
// Limits the lanes for the whole process (Avx512: no limit); returns the previous limit.
SweepLanes limit_sweep_lanes(SweepLanes widest) noexcept;

// Folds the outcomes (indexed by feature) in feature order into state.best by candidate_beats; only
// the winner's rows are split (taken from its feature's order, `reopen`), and its gain is then the
// one its rows give.
void fold_sweep_outcomes(SplitSearchState& state, std::vector<SweepOutcome>& outcomes, const ColumnReopener& reopen);

}  // namespace vantrel::core
