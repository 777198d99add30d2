#pragma once
// Split evaluation over one feature's histogram cells: a single left-to-right scan of running sums,
// used by every histogram search (per-fit bins and node-local equal-width bins alike).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "vantrel/core/tree/builder/context.hpp"
#include "vantrel/core/tree/builder/histogram_cell.hpp"
#include "vantrel/core/tree/node.hpp"

namespace vantrel::core {

// The result of scanning one feature's cells.
struct HistogramSplitResult {
  Split split;
  double gain = 0.0;
  std::size_t bin = 0;  // the split lies after this bin
  std::uint64_t left_count = 0;
  std::uint64_t right_count = 0;
  NodeSums left_sums;
  NodeSums right_sums;
};

// The scan of one feature's cells: the split after bin i has threshold thresholds[i] (NaN: no split
// there; the scan ends past the last threshold); totals given or summed from the cells, parent loss
// from the totals when `parent_loss` is exactly 0. A split is kept when it beats the best so far by
// more than 1e-12, the best so far starting at `gain_to_beat` when given (so the first best is kept on
// ties).
std::optional<HistogramSplitResult> scan_histogram_feature(std::span<const HistogramCell> cells, std::size_t bin_count,
                                                           std::size_t feature, std::span<const double> thresholds,
                                                           std::size_t min_samples_leaf, double parent_loss,
                                                           const std::optional<NodeSums>& totals,
                                                           std::optional<double> gain_to_beat = std::nullopt);

// The scan with the per-fit cut points as thresholds and nothing to beat.
std::optional<HistogramSplitResult> histogram_split_from_codes(std::span<const HistogramCell> cells,
                                                               std::size_t bin_count, std::size_t feature,
                                                               std::span<const double> cut_points,
                                                               std::size_t min_samples_leaf, double parent_loss,
                                                               const std::optional<NodeSums>& totals);

// Node totals from the cells of the first binned feature.
NodeSums histogram_totals(const TreeBuilderContext& context, std::span<const HistogramCell> hist);

}  // namespace vantrel::core
