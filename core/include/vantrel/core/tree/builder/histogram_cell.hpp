#pragma once
// Histogram storage: one cell per (feature, bin) holding the NodeSums of a node's rows in that bin,
// and the pool that recycles whole histograms across the nodes of a fit.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "vantrel/core/tree/builder/node_sums.hpp"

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

// Histograms of one size, recycled across the nodes of a fit so that growing a tree does not go back
// to the allocator (and the page-fault path) for every node. A recycled histogram keeps the cells it
// was released with: the accumulation writes every cell, zeroing each in the task that fills it.
class HistogramPool {
 public:
  explicit HistogramPool(std::size_t cells) : cells_(cells) {}
  std::size_t cells() const noexcept { return cells_; }
  Histogram acquire();            // `cells` cells, contents unspecified
  void release(Histogram&& hist);  // returned buffers are reused by later acquires

 private:
  std::size_t cells_;
  std::mutex mutex_;
  std::vector<Histogram> free_;
};

}  // namespace vantrel::core
