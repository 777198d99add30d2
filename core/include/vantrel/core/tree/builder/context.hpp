#pragma once
// Per-fit precomputation over the training rows, shared read-only by every tree, node and worker:
// the row orders the exact axis search walks and the histogram binning of every dense feature.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vantrel::core {

class Dataset;

// Index of a training row inside the builder. Fits refuse more rows than this type can hold.
using RowIndex = std::uint32_t;

// Histogram binning of one dense feature.
struct FeatureBins {
  std::vector<double> cut_points;        // increasing, never empty
  std::vector<std::uint16_t> codes;      // one per training row (column of the bin matrix)
  std::size_t bin_count = 0;             // cut points + 1
};

// Rows in each feature's order: per feature, the rows with a finite value, ascending by value (total
// order) then row, beside their values. Feature f's entries are [offsets[f], offsets[f + 1]). The fit
// keeps one for all its rows; a node's is its parent's filtered to the node's rows.
struct FeatureOrders {
  std::vector<std::size_t> offsets;  // features + 1 entries; empty when no order is kept
  std::unique_ptr<double[]> values;  // offsets.back() entries
  std::unique_ptr<RowIndex[]> rows;  // offsets.back() entries

  // Offsets from per-feature counts; returns the entry count.
  std::size_t set_offsets(std::span<const std::size_t> counts) {
    offsets.assign(counts.size() + 1, 0);
    for (std::size_t f = 0; f < counts.size(); ++f) offsets[f + 1] = offsets[f] + counts[f];
    return offsets.back();
  }
  // Offsets from per-feature counts, and room for the entries (not initialised).
  void allocate(std::span<const std::size_t> counts) {
    const std::size_t entries = set_offsets(counts);
    values = std::make_unique_for_overwrite<double[]>(entries);
    rows = std::make_unique_for_overwrite<RowIndex[]>(entries);
  }
  bool empty() const noexcept { return offsets.empty(); }
  std::size_t features() const noexcept { return offsets.empty() ? 0 : offsets.size() - 1; }
  std::size_t count(std::size_t feature) const noexcept {
    return feature < features() ? offsets[feature + 1] - offsets[feature] : 0;
  }
  std::span<const double> values_of(std::size_t feature) const noexcept {
    return feature < features() ? std::span<const double>(values.get() + offsets[feature], count(feature))
                                : std::span<const double>();
  }
  std::span<const RowIndex> rows_of(std::size_t feature) const noexcept {
    return feature < features() ? std::span<const RowIndex>(rows.get() + offsets[feature], count(feature))
                                : std::span<const RowIndex>();
  }
};

// The bin codes of the binned features again, one row after another: row r's codes start at byte
// r * stride, one code per feature of `features` in that order (the rest of the row is padding), a
// byte each when every code fits in one (`wide` false), else two. A node whose rows are scattered over
// the fit's rows reads one or two cache lines per row here instead of one per feature from the columns.
struct RowCodes {
  struct Free {
    void operator()(std::uint8_t* p) const noexcept;
  };
  std::unique_ptr<std::uint8_t[], Free> codes;
  std::size_t stride = 0;  // bytes
  std::size_t rows = 0;
  bool wide = false;
  std::vector<std::size_t> features;

  bool empty() const noexcept { return codes == nullptr; }
};

struct TreeBuilderContext {
  bool histogram_enabled = false;
  std::size_t histogram_bins = 0;  // 0 when histograms are off
  // Every training row in each dense feature's order. Empty when no splitter needs it.
  FeatureOrders feature_orders;
  // Per dense feature; empty when histograms are off.
  std::vector<std::optional<FeatureBins>> feature_bins;
  std::vector<std::size_t> histogram_feature_indices;
  // Features per histogram (the dataset's dense column count); feature f's cells start at
  // f * histogram_bins. The codes live once, per feature, in feature_bins.
  std::size_t bin_stride = 0;
  bool histogram_all_features = false;
  // Every row's weight is exactly 1 (no sample weights): histograms then add 1 and y without reading
  // the weights, the same values (1 x y = y).
  bool unit_weights = false;
  // Row-major codes of the binned features; empty when histograms are off or the CPU lacks AVX2 (the
  // accumulation that reads them).
  RowCodes row_codes;
};

// The context for a fit: the feature orders when `want_sorted_rows`, binning with `histogram_bins` (already
// clamped to [2, 1024]) when given. Features run in parallel; results are stored in column order.
TreeBuilderContext build_tree_context_for(const Dataset& dataset, bool want_sorted_rows,
                                          std::optional<std::size_t> histogram_bins);

// The bins of dense feature `feature`, or nothing when it cannot be binned (SparseSet kind, fewer than
// two finite values, a single distinct value).
std::optional<FeatureBins> bin_feature(const Dataset& dataset, std::size_t feature, std::size_t bins);

// A bin count clamped to [2, 1024].
std::size_t clamp_histogram_bins(std::size_t bins) noexcept;

}  // namespace vantrel::core
