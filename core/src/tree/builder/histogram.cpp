#include "vantrel/core/tree/builder/histogram.hpp"

#include <algorithm>
#include <stdexcept>

#include <immintrin.h>

#include <tbb/parallel_for.h>

#include "vantrel/core/tree/builder/binning.hpp"

namespace vantrel::core {

Histogram HistogramPool::acquire() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!free_.empty()) {
      Histogram h = std::move(free_.back());
      free_.pop_back();
      std::fill(h.begin(), h.end(), HistogramCell{});
      return h;
    }
  }
  return Histogram(cells_);
}

void HistogramPool::release(Histogram&& hist) {
  if (hist.size() != cells_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  free_.push_back(std::move(hist));
}

std::size_t histogram_chunk_rows(std::size_t rows, std::size_t workers) noexcept {
  const std::size_t p = workers == 0 ? 1 : workers;
  return std::max<std::size_t>(rows / p, 16384);
}

namespace {

// One row adds (1, w, w*y, w*y*y) to one cell per feature: two SSE2 additions per cell, lane by
// lane the same IEEE additions as the scalar form.
template <bool kCheckMissing>
void accumulate_rows(const std::uint16_t* codes, std::size_t stride, std::size_t bins,
                     std::span<const RowIndex> rows, const double* residuals, const double* weights,
                     HistogramCell* out) {
  for (const RowIndex r : rows) {
    const double w = weights[r];
    const double y = residuals[r];
    const double wy = w * y;
    const double wyy = wy * y;
    const __m128d count_weight = _mm_set_pd(w, 1.0);
    const __m128d sums = _mm_set_pd(wyy, wy);
    const std::uint16_t* row_codes = codes + static_cast<std::size_t>(r) * stride;
    HistogramCell* cell_base = out;
    for (std::size_t f = 0; f < stride; ++f, cell_base += bins) {
      const std::uint16_t c = row_codes[f];
      if constexpr (kCheckMissing) {
        if (c == kMissingBinCode) continue;
      }
      double* cell = &cell_base[c].row_count;
      _mm_store_pd(cell, _mm_add_pd(_mm_load_pd(cell), count_weight));
      _mm_store_pd(cell + 2, _mm_add_pd(_mm_load_pd(cell + 2), sums));
    }
  }
}

// The same additions four lanes at a time where the processor has AVX2 (chosen once, at run time).
template <bool kCheckMissing>
__attribute__((target("avx2"))) void accumulate_rows_avx2(const std::uint16_t* codes, std::size_t stride,
                                                          std::size_t bins, std::span<const RowIndex> rows,
                                                          const double* residuals, const double* weights,
                                                          HistogramCell* out) {
  for (const RowIndex r : rows) {
    const double w = weights[r];
    const double y = residuals[r];
    const double wy = w * y;
    const double wyy = wy * y;
    const __m256d add = _mm256_set_pd(wyy, wy, w, 1.0);
    const std::uint16_t* row_codes = codes + static_cast<std::size_t>(r) * stride;
    HistogramCell* cell_base = out;
    for (std::size_t f = 0; f < stride; ++f, cell_base += bins) {
      const std::uint16_t c = row_codes[f];
      if constexpr (kCheckMissing) {
        if (c == kMissingBinCode) continue;
      }
      double* cell = &cell_base[c].row_count;
      _mm256_store_pd(cell, _mm256_add_pd(_mm256_load_pd(cell), add));
    }
  }
}

bool has_avx2() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

void add_cells(std::span<HistogramCell> into, std::span<const HistogramCell> from) {
  for (std::size_t i = 0; i < into.size(); ++i) into[i].add(from[i]);
}

}  // namespace

void accumulate_histogram_chunk(const TreeBuilderContext& context, std::span<const RowIndex> rows,
                                std::span<const double> residuals, std::span<const double> weights,
                                std::span<HistogramCell> out) {
  if (out.size() < context.histogram_bins * context.bin_stride) {
    throw std::logic_error("histogram buffer is smaller than bins x features");
  }
  const auto* codes = context.bin_codes.data();
  const std::size_t stride = context.bin_stride, bins = context.histogram_bins;
  if (has_avx2()) {
    if (context.histogram_all_features) {
      accumulate_rows_avx2<false>(codes, stride, bins, rows, residuals.data(), weights.data(), out.data());
    } else {
      accumulate_rows_avx2<true>(codes, stride, bins, rows, residuals.data(), weights.data(), out.data());
    }
  } else if (context.histogram_all_features) {
    accumulate_rows<false>(codes, stride, bins, rows, residuals.data(), weights.data(), out.data());
  } else {
    accumulate_rows<true>(codes, stride, bins, rows, residuals.data(), weights.data(), out.data());
  }
}

void accumulate_histograms(const TreeBuilderContext& context, std::span<const RowIndex> rows,
                           std::span<const double> residuals, std::span<const double> weights,
                           std::span<HistogramCell> out, bool parallel_allowed, std::size_t workers) {
  const std::size_t n = rows.size();
  if (!parallel_allowed || n < kParallelNodeRows) {
    accumulate_histogram_chunk(context, rows, residuals, weights, out);
    return;
  }
  const std::size_t chunk = histogram_chunk_rows(n, workers);
  const std::size_t chunks = (n + chunk - 1) / chunk;
  std::vector<Histogram> partial(chunks);
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    const std::size_t begin = c * chunk;
    const std::size_t end = std::min(n, begin + chunk);
    partial[c].assign(out.size(), HistogramCell{});
    accumulate_histogram_chunk(context, rows.subspan(begin, end - begin), residuals, weights, partial[c]);
  });
  // Every cell adds the chunk histograms in chunk order, so the sums do not depend on scheduling;
  // disjoint cell ranges are merged in parallel.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.size(), 2048), [&](const tbb::blocked_range<std::size_t>& range) {
    for (const Histogram& h : partial) {
      add_cells(out.subspan(range.begin(), range.size()), std::span<const HistogramCell>(h).subspan(range.begin(), range.size()));
    }
  });
}

NodeSums histogram_totals(const TreeBuilderContext& context, std::span<const HistogramCell> hist) {
  if (context.histogram_feature_indices.empty()) {
    throw std::logic_error("histogram_all_features requires at least one feature");
  }
  const std::size_t f = context.histogram_feature_indices.front();
  HistogramCell totals;
  for (std::size_t b = 0; b < context.histogram_bins; ++b) totals.add(hist[f * context.histogram_bins + b]);
  return totals.sums();
}

std::optional<HistogramSplitResult> histogram_split_from_codes(std::span<const HistogramCell> cells,
                                                               std::size_t bin_count, std::size_t feature,
                                                               std::span<const double> cut_points,
                                                               std::size_t min_samples_leaf, double parent_loss,
                                                               const std::optional<NodeSums>& totals_given) {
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
    if (i >= cut_points.size()) break;
    const NodeSums right = totals - left;
    const double gain = two_way_gain(parent, left, right);
    if (!best || gain > best->gain + 1e-12) {
      if (!best) best.emplace();
      best->split = Split::Axis{feature, cut_points[i], true};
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

void partition_rows_by_codes(std::span<const RowIndex> rows, std::span<const std::uint16_t> codes,
                             std::size_t bin, std::span<RowIndex> left, std::span<RowIndex> right,
                             bool parallel_allowed, std::size_t workers) {
  const std::size_t n = rows.size();
  if (left.size() + right.size() != n) throw std::logic_error("partition targets do not match the node size");
  // The missing code (0xFFFF) is above every bin, so one comparison sends it right.
  const auto goes_left = [codes, bin](RowIndex r) -> std::size_t { return codes[r] <= bin ? 1 : 0; };
  // Writes rows [begin, end) to their sides starting at the given offsets; the target index is
  // selected without a branch, since which side a row takes is unpredictable.
  const auto write_range = [&](std::size_t begin, std::size_t end, std::size_t li, std::size_t ri) {
    RowIndex* const l = left.data();
    RowIndex* const rt = right.data();
    for (std::size_t i = begin; i < end; ++i) {
      const RowIndex r = rows[i];
      const std::size_t gl = goes_left(r);
      RowIndex* const dst = gl ? l + li : rt + ri;
      *dst = r;
      li += gl;
      ri += 1 - gl;
    }
    return std::pair<std::size_t, std::size_t>{li, ri};
  };
  const auto count_left = [&](std::size_t begin, std::size_t end) {
    std::size_t count = 0;
    for (std::size_t i = begin; i < end; ++i) count += goes_left(rows[i]);
    return count;
  };
  if (!parallel_allowed || n < kParallelNodeRows) {
    if (count_left(0, n) != left.size()) throw std::logic_error("partition counts disagree with the histogram");
    write_range(0, n, 0, 0);
    return;
  }
  const std::size_t chunk = histogram_chunk_rows(n, workers);
  const std::size_t chunks = (n + chunk - 1) / chunk;
  std::vector<std::size_t> left_counts(chunks, 0);
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    const std::size_t begin = c * chunk, end = std::min(n, begin + chunk);
    left_counts[c] = count_left(begin, end);
  });
  std::vector<std::size_t> left_start(chunks), right_start(chunks);
  std::size_t l = 0, rr = 0;
  for (std::size_t c = 0; c < chunks; ++c) {
    left_start[c] = l;
    right_start[c] = rr;
    const std::size_t begin = c * chunk, end = std::min(n, begin + chunk);
    l += left_counts[c];
    rr += (end - begin) - left_counts[c];
  }
  if (l != left.size()) throw std::logic_error("partition counts disagree with the histogram");
  // Each chunk writes its own contiguous ranges, so the concatenation keeps the node's order.
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    const std::size_t begin = c * chunk, end = std::min(n, begin + chunk);
    write_range(begin, end, left_start[c], right_start[c]);
  });
}

void subtract_child_histogram(const TreeBuilderContext& context, std::span<HistogramCell> parent,
                              std::span<HistogramCell> smaller, std::span<const RowIndex> smaller_rows,
                              std::span<const double> residuals, std::span<const double> weights,
                              std::size_t workers) {
  accumulate_histograms(context, smaller_rows, residuals, weights, smaller, true, workers);
  const std::size_t cells = std::min(parent.size(), smaller.size());
  for (std::size_t i = 0; i < cells; ++i) parent[i].subtract(smaller[i]);
}

}  // namespace vantrel::core
