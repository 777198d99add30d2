#include "vantrel/core/tree/builder/histogram_scan.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vantrel::core {

NodeSums histogram_totals(const TreeBuilderContext& context, std::span<const HistogramCell> hist) {
  if (context.histogram_feature_indices.empty()) {
    throw std::logic_error("histogram_all_features requires at least one feature");
  }
  const std::size_t f = context.histogram_feature_indices.front();
  HistogramCell totals;
  for (std::size_t b = 0; b < context.histogram_bins; ++b) totals.add(hist[f * context.histogram_bins + b]);
  return totals.sums();
}

std::optional<HistogramSplitResult> scan_histogram_feature(std::span<const HistogramCell> cells, std::size_t bin_count,
                                                           std::size_t feature, std::span<const double> thresholds,
                                                           std::size_t min_samples_leaf, double parent_loss,
                                                           const std::optional<NodeSums>& totals_given,
                                                           std::optional<double> gain_to_beat) {
  NodeSums totals;
  if (totals_given) {
    totals = *totals_given;
  } else {
    HistogramCell sum;
    for (const HistogramCell& c : cells) sum.add(c);
    totals = sum.sums();
  }
  const std::uint64_t msl = min_samples_leaf;
  if (totals.row_count < 2 * msl) return std::nullopt;
  const double parent = parent_loss == 0.0 ? sums_sse(totals) : parent_loss;
  std::optional<HistogramSplitResult> best;
  HistogramCell running;
  const std::size_t last = std::min(bin_count, cells.size());
  for (std::size_t i = 0; i + 1 < last; ++i) {
    running.add(cells[i]);
    const NodeSums left = running.sums();
    if (left.row_count > totals.row_count) break;
    if (left.row_count < msl) continue;
    const std::uint64_t right_count = totals.row_count - left.row_count;
    if (right_count < msl) continue;
    if (i >= thresholds.size()) break;
    const double threshold = thresholds[i];
    if (std::isnan(threshold)) continue;
    const NodeSums right = totals - left;
    const double gain = two_way_gain(parent, left, right);
    const bool wins = best ? gain > best->gain + 1e-12 : (!gain_to_beat || gain > *gain_to_beat + 1e-12);
    if (wins) {
      if (!best) best.emplace();
      best->split = Split::Axis{feature, threshold, true};
      best->gain = gain;
      best->bin = i;
      best->left_count = left.row_count;
      best->right_count = right_count;
      best->left_sums = left;
      best->right_sums = right;
    }
  }
  return best;
}

std::optional<HistogramSplitResult> histogram_split_from_codes(std::span<const HistogramCell> cells,
                                                               std::size_t bin_count, std::size_t feature,
                                                               std::span<const double> cut_points,
                                                               std::size_t min_samples_leaf, double parent_loss,
                                                               const std::optional<NodeSums>& totals) {
  return scan_histogram_feature(cells, bin_count, feature, cut_points, min_samples_leaf, parent_loss, totals);
}

}  // namespace vantrel::core
