#pragma once
// Node histograms over the per-fit bin codes: accumulation (sequential, or in row chunks), the
// per-feature scan, the row partition by codes and child histograms by subtraction.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/core/tree/builder/context.hpp"
#include "vantrel/core/tree/builder/node_sums.hpp"
#include "vantrel/core/tree/node.hpp"

namespace vantrel::core {

// One histogram cell: the NodeSums of the node's rows in one bin of one feature. The count is held
// as a double (exact below 2^53 rows) so that a row is added to a cell with two vector additions.
struct alignas(32) HistogramCell {
  double row_count = 0.0;
  double weight_sum = 0.0;
  double weighted_residual_sum = 0.0;
  double weighted_residual_square_sum = 0.0;

  NodeSums sums() const noexcept {
    return {static_cast<std::uint64_t>(row_count), weight_sum, weighted_residual_sum, weighted_residual_square_sum};
  }
  void add(const HistogramCell& o) noexcept {
    row_count += o.row_count;
    weight_sum += o.weight_sum;
    weighted_residual_sum += o.weighted_residual_sum;
    weighted_residual_square_sum += o.weighted_residual_square_sum;
  }
  void subtract(const HistogramCell& o) noexcept {
    row_count -= o.row_count;
    weight_sum -= o.weight_sum;
    weighted_residual_sum -= o.weighted_residual_sum;
    weighted_residual_square_sum -= o.weighted_residual_square_sum;
  }
};

// histogram_bins x bin_stride cells; cell (feature f, bin b) at f * histogram_bins + b.
using Histogram = std::vector<HistogramCell>;

// Zeroed histograms of one size, recycled across the nodes of a fit so that growing a tree does not
// go back to the allocator (and the page-fault path) for every node.
class HistogramPool {
 public:
  explicit HistogramPool(std::size_t cells) : cells_(cells) {}
  std::size_t cells() const noexcept { return cells_; }
  Histogram acquire();            // zero-filled
  void release(Histogram&& hist);  // returned buffers are reused by later acquires

 private:
  std::size_t cells_;
  std::mutex mutex_;
  std::vector<Histogram> free_;
};

// Rows per chunk of the parallel accumulation and partition: max(rows / workers, 16384).
std::size_t histogram_chunk_rows(std::size_t rows, std::size_t workers) noexcept;
// Node row count from which accumulation and partition run in chunks.
inline constexpr std::size_t kParallelNodeRows = 32768;

// Adds every row of `rows` into the histogram `out` (which the caller zeroed).
void accumulate_histogram_chunk(const TreeBuilderContext& context, std::span<const RowIndex> rows,
                                std::span<const double> residuals, std::span<const double> weights,
                                std::span<HistogramCell> out);

// Accumulates the node's rows into the zeroed `out`: in chunks of histogram_chunk_rows when
// `parallel_allowed` and the node has at least kParallelNodeRows rows (chunk histograms added in chunk
// order), else one pass in row order (its features shared out among the workers when
// `parallel_allowed`). `workers` is the worker count of the fit's pool.
void accumulate_histograms(const TreeBuilderContext& context, std::span<const RowIndex> rows,
                           std::span<const double> residuals, std::span<const double> weights,
                           std::span<HistogramCell> out, bool parallel_allowed, std::size_t workers);

// Node totals from the cells of the first binned feature.
NodeSums histogram_totals(const TreeBuilderContext& context, std::span<const HistogramCell> hist);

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

// The scan of one feature's cells: totals given or summed from the cells, parent loss from the totals
// when `parent_loss` is exactly 0, thresholds from `cut_points`, the first best kept on ties within 1e-12.
std::optional<HistogramSplitResult> histogram_split_from_codes(std::span<const HistogramCell> cells,
                                                               std::size_t bin_count, std::size_t feature,
                                                               std::span<const double> cut_points,
                                                               std::size_t min_samples_leaf, double parent_loss,
                                                               const std::optional<NodeSums>& totals);

// Writes the rows whose code is <= bin to `left` and the others (the missing code included) to
// `right`, each keeping the node's order; `left` and `right` are sized to the two counts. Chunked
// and parallel from kParallelNodeRows rows when `parallel_allowed`.
void partition_rows_by_codes(std::span<const RowIndex> rows, std::span<const std::uint16_t> codes,
                             std::size_t bin, std::span<RowIndex> left, std::span<RowIndex> right,
                             bool parallel_allowed, std::size_t workers);

// Accumulates the smaller child's histogram (the left one when its row count is <= the right's)
// into `smaller` (zeroed) and turns `parent` into the larger child's histogram (parent - smaller).
void subtract_child_histogram(const TreeBuilderContext& context, std::span<HistogramCell> parent,
                              std::span<HistogramCell> smaller, std::span<const RowIndex> smaller_rows,
                              std::span<const double> residuals, std::span<const double> weights,
                              std::size_t workers);

}  // namespace vantrel::core
