#include "vantrel/core/tree/builder/histogram.hpp"

#include <algorithm>
#include <mutex>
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

// Without AVX2: the same additions feature by feature, two SSE2 additions per cell, lane by lane the
// same IEEE additions as the scalar form, each cell's rows in row order.
void accumulate_features_sse2(std::span<const std::size_t> features, const std::uint16_t* const* columns,
                              std::size_t bins, std::span<const RowIndex> rows, const double* residuals,
                              const double* weights, HistogramCell* out) {
  for (const std::size_t f : features) {
    const std::uint16_t* codes = columns[f];
    HistogramCell* const cells = out + f * bins;
    for (const RowIndex r : rows) {
      const double w = weights == nullptr ? 1.0 : weights[r];
      const double y = residuals[r];
      const double wy = w * y;
      const double wyy = wy * y;
      double* cell = &cells[codes[r]].row_count;
      _mm_store_pd(cell, _mm_add_pd(_mm_load_pd(cell), _mm_set_pd(w, 1.0)));
      _mm_store_pd(cell + 2, _mm_add_pd(_mm_load_pd(cell + 2), _mm_set_pd(wyy, wy)));
    }
  }
}

// Rows are taken in blocks: each block's per-row additions (1, w, w*y, w*y*y) are gathered once,
// then the block is added one feature at a time, reading that feature's codes from its column, so
// the cells being written (one feature's bins) stay in L1 while the block streams past them. Every
// cell still receives the block's rows in row order, and blocks follow each other in row order, so
// each cell's sum is the same sequence of additions as a row-by-row pass.
constexpr std::size_t kAccumulateBlockRows = 1024;
// Node row count from which a node below kParallelNodeRows is accumulated by features in parallel.
constexpr std::size_t kFeatureParallelRows = 4096;

// Writes the additions of `m` rows to `add`; true when the rows are consecutive (their codes are then
// read straight through each column).
// `weights` null: every weight is 1, and the additions (1, 1, y, y*y) are the ones 1 x y gives.
__attribute__((target("avx2"))) bool gather_additions(const RowIndex* rows, std::size_t m, const double* residuals,
                                                      const double* weights, HistogramCell* add) {
  bool consecutive = true;
  if (weights == nullptr) {
    for (std::size_t i = 0; i < m; ++i) {
      const RowIndex r = rows[i];
      consecutive &= r == rows[0] + i;
      const double y = residuals[r];
      _mm256_store_pd(&add[i].row_count, _mm256_set_pd(y * y, y, 1.0, 1.0));
    }
    return consecutive;
  }
  for (std::size_t i = 0; i < m; ++i) {
    const RowIndex r = rows[i];
    consecutive &= r == rows[0] + i;
    const double w = weights[r];
    const double y = residuals[r];
    const double wy = w * y;
    const double wyy = wy * y;
    _mm256_store_pd(&add[i].row_count, _mm256_set_pd(wyy, wy, w, 1.0));
  }
  return consecutive;
}

// Adds rows into the cells of one or two features (`h1` null for one). Two features at a time keep
// two independent cell streams in flight and load each row's addition once for both.
__attribute__((target("avx2"))) void add_feature_rows(HistogramCell* h0, const std::uint16_t* c0, HistogramCell* h1,
                                                      const std::uint16_t* c1, const RowIndex* rows, std::size_t m,
                                                      bool consecutive, const HistogramCell* add) {
  auto bump = [](HistogramCell* cell, __m256d a) __attribute__((target("avx2"))) {
    _mm256_store_pd(&cell->row_count, _mm256_add_pd(_mm256_load_pd(&cell->row_count), a));
  };
  if (consecutive) {
    c0 += rows[0];
    if (h1 == nullptr) {
      for (std::size_t i = 0; i < m; ++i) bump(h0 + c0[i], _mm256_load_pd(&add[i].row_count));
      return;
    }
    c1 += rows[0];
    for (std::size_t i = 0; i < m; ++i) {
      const __m256d a = _mm256_load_pd(&add[i].row_count);
      bump(h0 + c0[i], a);
      bump(h1 + c1[i], a);
    }
    return;
  }
  if (h1 == nullptr) {
    for (std::size_t i = 0; i < m; ++i) bump(h0 + c0[rows[i]], _mm256_load_pd(&add[i].row_count));
    return;
  }
  // A node's rows are sparse in the columns, whose lines the hardware does not fetch ahead on its own.
  constexpr std::size_t kPrefetchRows = 64;
  std::size_t i = 0;
  for (; i + kPrefetchRows < m; ++i) {
    const RowIndex r = rows[i];
    __builtin_prefetch(c0 + rows[i + kPrefetchRows]);
    __builtin_prefetch(c1 + rows[i + kPrefetchRows]);
    const __m256d a = _mm256_load_pd(&add[i].row_count);
    bump(h0 + c0[r], a);
    bump(h1 + c1[r], a);
  }
  for (; i < m; ++i) {
    const RowIndex r = rows[i];
    const __m256d a = _mm256_load_pd(&add[i].row_count);
    bump(h0 + c0[r], a);
    bump(h1 + c1[r], a);
  }
}

// Adds the rows into the features of `features` (indices with a code column), two at a time.
void add_features(std::span<const std::size_t> features, const std::uint16_t* const* columns, std::size_t bins,
                  const RowIndex* rows, std::size_t m, bool consecutive, const HistogramCell* add,
                  HistogramCell* out) {
  std::size_t k = 0;
  for (; k + 1 < features.size(); k += 2) {
    const std::size_t f0 = features[k], f1 = features[k + 1];
    add_feature_rows(out + f0 * bins, columns[f0], out + f1 * bins, columns[f1], rows, m, consecutive, add);
  }
  if (k < features.size()) {
    const std::size_t f0 = features[k];
    add_feature_rows(out + f0 * bins, columns[f0], nullptr, nullptr, rows, m, consecutive, add);
  }
}

void accumulate_blocked_avx2(std::span<const std::size_t> features, const std::uint16_t* const* columns,
                             std::size_t bins, std::span<const RowIndex> rows, const double* residuals,
                             const double* weights, HistogramCell* out) {
  thread_local std::vector<HistogramCell> scratch;
  const std::size_t n = rows.size();
  const std::size_t block = std::min(n, kAccumulateBlockRows);
  if (scratch.size() < block) scratch.resize(block);
  for (std::size_t start = 0; start < n; start += block) {
    const std::size_t m = std::min(block, n - start);
    const RowIndex* const block_rows = rows.data() + start;
    const bool consecutive = gather_additions(block_rows, m, residuals, weights, scratch.data());
    add_features(features, columns, bins, block_rows, m, consecutive, scratch.data(), out);
  }
}

// Row by row over the row-major codes: each row's addition is formed once and added to the cell
// of every feature in turn (the `k` features from position `first_position` of the row codes).
// Every cell still receives its rows in row order.
template <typename Code>
__attribute__((target("avx2"))) void accumulate_rows_avx2(const RowCodes& rc, std::size_t bins,
                                                          std::span<const RowIndex> rows, const double* residuals,
                                                          const double* weights, HistogramCell* out,
                                                          std::size_t first_position, std::size_t k) {
  const std::size_t n = rows.size();
  if (k == 0 || n == 0) return;
  const std::span<const std::size_t> features = std::span<const std::size_t>(rc.features).subspan(first_position, k);
  const std::uint8_t* const codes = rc.codes.get() + first_position * sizeof(Code);
  const std::size_t stride = rc.stride;
  // Cell pointers of each feature's bin 0; consecutive features are `bins` cells apart.
  const bool consecutive_features = features.back() - features.front() == k - 1;
  thread_local std::vector<HistogramCell*> bases;
  bases.resize(k);
  for (std::size_t j = 0; j < k; ++j) bases[j] = out + features[j] * bins;
  HistogramCell* const first = bases[0];
  auto bump = [](HistogramCell* cell, __m256d a) __attribute__((target("avx2"))) {
    _mm256_store_pd(&cell->row_count, _mm256_add_pd(_mm256_load_pd(&cell->row_count), a));
  };
  // The rows' code lines and residuals are scattered; fetch them this many rows ahead.
  constexpr std::size_t kAhead = 24;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) {
      const RowIndex ahead = rows[i + kAhead];
      __builtin_prefetch(codes + ahead * stride);
      __builtin_prefetch(residuals + ahead);
      if (weights != nullptr) __builtin_prefetch(weights + ahead);
    }
    const RowIndex r = rows[i];
    const double y = residuals[r];
    __m256d a;
    if (weights == nullptr) {
      a = _mm256_set_pd(y * y, y, 1.0, 1.0);
    } else {
      const double w = weights[r];
      const double wy = w * y;
      const double wyy = wy * y;
      a = _mm256_set_pd(wyy, wy, w, 1.0);
    }
    const Code* const c = reinterpret_cast<const Code*>(codes + static_cast<std::size_t>(r) * stride);
    if (consecutive_features) {
      HistogramCell* h = first;
#pragma GCC unroll 4
      for (std::size_t j = 0; j < k; ++j, h += bins) bump(h + c[j], a);
    } else {
      for (std::size_t j = 0; j < k; ++j) bump(bases[j] + c[j], a);
    }
  }
}

// accumulate_rows_avx2 for the row codes' width.
void accumulate_code_rows(const RowCodes& rc, std::size_t bins, std::span<const RowIndex> rows,
                          const double* residuals, const double* weights, HistogramCell* out, std::size_t first,
                          std::size_t count) {
  if (rc.wide) {
    accumulate_rows_avx2<std::uint16_t>(rc, bins, rows, residuals, weights, out, first, count);
  } else {
    accumulate_rows_avx2<std::uint8_t>(rc, bins, rows, residuals, weights, out, first, count);
  }
}

// Whether a node of `node_rows` rows reads its codes from the rows rather than the columns. The
// columns are read straight through when a node holds most of the fit's rows; from about half of them
// down, the node's rows touch nearly every line of every column, and one line per row reads less. (A
// child histogram is always accumulated for the smaller child, which holds at most half its parent's
// rows.)
bool reads_row_codes(const TreeBuilderContext& context, std::size_t node_rows) {
  const RowCodes& rc = context.row_codes;
  return !rc.empty() && node_rows <= rc.rows / 2;
}

bool has_avx2() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

// The binned features of the context and their code columns.
struct CodeColumns {
  explicit CodeColumns(const TreeBuilderContext& context) : columns(context.bin_stride, nullptr) {
    for (std::size_t f = 0; f < context.bin_stride && f < context.feature_bins.size(); ++f) {
      if (!context.feature_bins[f]) continue;
      columns[f] = context.feature_bins[f]->codes.data();
      features.push_back(f);
    }
  }
  std::vector<const std::uint16_t*> columns;
  std::vector<std::size_t> features;
};

// Chunk histograms are kept between nodes: a fresh one of this size would come straight from the
// kernel, page faults and all, for every chunk of every node. At most kKeptChunkBytes stay kept.
std::mutex chunk_histograms_mutex;
std::vector<Histogram> chunk_histograms;
constexpr std::size_t kKeptChunkBytes = std::size_t{64} << 20;

Histogram take_chunk_histogram(std::size_t cells) {
  Histogram h;
  {
    std::lock_guard<std::mutex> lock(chunk_histograms_mutex);
    while (!chunk_histograms.empty()) {
      h = std::move(chunk_histograms.back());
      chunk_histograms.pop_back();
      if (h.size() == cells) break;
      h = Histogram();
    }
  }
  if (h.size() != cells) h.assign(cells, HistogramCell{});
  return h;
}

void give_back_chunk_histogram(Histogram&& h) {
  std::lock_guard<std::mutex> lock(chunk_histograms_mutex);
  std::size_t kept = 0;
  for (const Histogram& k : chunk_histograms) kept += k.size() * sizeof(HistogramCell);
  if (kept + h.size() * sizeof(HistogramCell) <= kKeptChunkBytes) chunk_histograms.push_back(std::move(h));
}

void add_cells(std::span<HistogramCell> into, std::span<const HistogramCell> from) {
  for (std::size_t i = 0; i < into.size(); ++i) into[i].add(from[i]);
}

// Adds the rows (a chunk of a node of `node_rows` rows) into the cells of `count` binned features
// from position `first` of `cols` in `out`.
void accumulate_chunk(const TreeBuilderContext& context, const CodeColumns& cols, std::size_t first,
                      std::size_t count, std::span<const RowIndex> rows, std::size_t node_rows,
                      std::span<const double> residuals, std::span<const double> weights,
                      std::span<HistogramCell> out) {
  if (out.size() < context.histogram_bins * context.bin_stride) {
    throw std::logic_error("histogram buffer is smaller than bins x features");
  }
  const std::size_t bins = context.histogram_bins;
  const double* const w = context.unit_weights ? nullptr : weights.data();
  const RowCodes& rc = context.row_codes;
  if (has_avx2() && reads_row_codes(context, node_rows) && rc.features == cols.features) {
    accumulate_code_rows(rc, bins, rows, residuals.data(), w, out.data(), first, count);
    return;
  }
  const std::span<const std::size_t> features = std::span<const std::size_t>(cols.features).subspan(first, count);
  if (has_avx2()) {
    accumulate_blocked_avx2(features, cols.columns.data(), bins, rows, residuals.data(), w, out.data());
  } else {
    accumulate_features_sse2(features, cols.columns.data(), bins, rows, residuals.data(), w, out.data());
  }
}

}  // namespace

void accumulate_histogram_chunk(const TreeBuilderContext& context, std::span<const RowIndex> rows,
                                std::span<const double> residuals, std::span<const double> weights,
                                std::span<HistogramCell> out) {
  const CodeColumns cols(context);
  accumulate_chunk(context, cols, 0, cols.features.size(), rows, rows.size(), residuals, weights, out);
}

namespace {

void zero_cells(std::span<HistogramCell> cells) { std::fill(cells.begin(), cells.end(), HistogramCell{}); }

void subtract_cells(std::span<HistogramCell> from, std::span<const HistogramCell> cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) from[i].subtract(cells[i]);
}

// Zeroes the cells of `out` that no binned feature owns (features without bins, cells past the last
// feature); the accumulation writes only the binned features' cells.
void zero_unbinned_cells(const TreeBuilderContext& context, const CodeColumns& cols, std::span<HistogramCell> out) {
  const std::size_t bins = context.histogram_bins;
  std::size_t next = 0;
  for (const std::size_t f : cols.features) {
    zero_cells(out.subspan(next, f * bins - next));
    next = (f + 1) * bins;
  }
  zero_cells(out.subspan(next));
}

// Writes the histogram of the node's rows into `out` (whatever it held) and, when `parent` is not
// empty, subtracts it from `parent` cell by cell. Each cell is zeroed and filled by the task that
// adds its rows, and subtracted from the parent's by that task once it is final, while it is still
// in that worker's cache.
void build_histogram(const TreeBuilderContext& context, std::span<const RowIndex> rows,
                     std::span<const double> residuals, std::span<const double> weights, std::span<HistogramCell> out,
                     bool parallel_allowed, std::size_t workers, std::span<HistogramCell> parent) {
  if (out.size() < context.histogram_bins * context.bin_stride) {
    throw std::logic_error("histogram buffer is smaller than bins x features");
  }
  if (!parent.empty() && parent.size() < out.size()) {
    throw std::logic_error("parent histogram is smaller than the child's");
  }
  const std::size_t bins = context.histogram_bins;
  const std::size_t n = rows.size();
  if (!parallel_allowed || n < kParallelNodeRows) {
    if (parallel_allowed && workers > 1 && n >= kFeatureParallelRows && has_avx2()) {
      // One pass in row order split by features: a cell's additions do not depend on which other
      // features share its task. Each task takes the rows in blocks (as the one-thread pass does)
      // for a group of features, about one group per worker, pairs kept together.
      const CodeColumns cols(context);
      zero_unbinned_cells(context, cols, out);
      const std::size_t features = cols.features.size();
      std::size_t group = (features + workers - 1) / workers;
      group += group % 2;
      const std::size_t groups = (features + group - 1) / group;
      const double* const w = context.unit_weights ? nullptr : weights.data();
      const RowCodes& rc = context.row_codes;
      // A node this sparse in the fit's rows touches a separate line of each column for nearly every
      // row: each task then reads its features' codes from the rows' code lines instead.
      const bool by_rows = !rc.empty() && n <= rc.rows / 32 && rc.features == cols.features;
      tbb::parallel_for(std::size_t{0}, groups, [&](std::size_t g) {
        const std::size_t first = g * group;
        const std::span<const std::size_t> mine =
            std::span<const std::size_t>(cols.features).subspan(first, std::min(group, features - first));
        for (const std::size_t f : mine) zero_cells(out.subspan(f * bins, bins));
        if (by_rows) {
          accumulate_code_rows(rc, bins, rows, residuals.data(), w, out.data(), first, mine.size());
        } else {
          accumulate_blocked_avx2(mine, cols.columns.data(), bins, rows, residuals.data(), w, out.data());
        }
        if (parent.empty()) return;
        for (const std::size_t f : mine) subtract_cells(parent.subspan(f * bins, bins), out.subspan(f * bins, bins));
      }, tbb::simple_partitioner());
      return;
    }
    zero_cells(out);
    const CodeColumns cols(context);
    accumulate_chunk(context, cols, 0, cols.features.size(), rows, n, residuals, weights, out);
    if (!parent.empty()) subtract_cells(parent, out);
    return;
  }
  const std::size_t chunk = histogram_chunk_rows(n, workers);
  const std::size_t chunks = (n + chunk - 1) / chunk;
  // Each chunk's rows are added by separate tasks for groups of its features (a cell's additions do
  // not depend on which other features share its task), so that a worker held up elsewhere delays a
  // smaller share of the node. The first chunk accumulates straight into `out`, zeroed: the sum it
  // leaves there is the one adding its own zeroed histogram would give (a running sum started at +0
  // never becomes -0).
  const CodeColumns cols(context);
  const std::size_t features = cols.features.size();
  // Up to four groups where the chunks read the code columns; the row-major lines are read once per
  // group, so chunks that read them stay whole.
  const bool split_features = workers > 1 && !reads_row_codes(context, n) && features >= 4;
  const std::size_t groups = split_features ? std::min<std::size_t>(4, features / 2) : 1;
  const std::size_t group = std::max<std::size_t>(1, (features + groups - 1) / groups);
  std::vector<Histogram> partial(chunks);
  for (std::size_t c = 1; c < chunks; ++c) partial[c] = take_chunk_histogram(out.size());
  tbb::parallel_for(std::size_t{0}, chunks * groups, [&](std::size_t task) {
    const std::size_t c = task / groups, g = task % groups;
    const std::size_t begin = c * chunk;
    const std::size_t end = std::min(n, begin + chunk);
    const std::span<HistogramCell> into = c == 0 ? out : std::span<HistogramCell>(partial[c]);
    const std::size_t first = std::min(features, g * group);
    const std::size_t count = std::min(group, features - first);
    if (g == 0) zero_unbinned_cells(context, cols, into);
    for (std::size_t i = first; i < first + count; ++i) zero_cells(into.subspan(cols.features[i] * bins, bins));
    accumulate_chunk(context, cols, first, count, rows.subspan(begin, end - begin), n, residuals, weights, into);
  }, tbb::simple_partitioner());
  // Every cell adds the chunk histograms in chunk order, so the sums do not depend on scheduling;
  // disjoint cell ranges are merged (and subtracted from the parent's) in parallel.
  const auto merge = [&](std::size_t begin, std::size_t end) {
    const std::span<HistogramCell> range = out.subspan(begin, end - begin);
    for (std::size_t c = 1; c < chunks; ++c) {
      add_cells(range, std::span<const HistogramCell>(partial[c]).subspan(begin, end - begin));
    }
    if (!parent.empty()) subtract_cells(parent.subspan(begin, end - begin), range);
  };
  if (chunks > 1 || !parent.empty()) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.size(), 2048),
                      [&](const tbb::blocked_range<std::size_t>& range) { merge(range.begin(), range.end()); });
  }
  for (std::size_t c = 1; c < chunks; ++c) give_back_chunk_histogram(std::move(partial[c]));
}

}  // namespace

void accumulate_histograms(const TreeBuilderContext& context, std::span<const RowIndex> rows,
                           std::span<const double> residuals, std::span<const double> weights,
                           std::span<HistogramCell> out, bool parallel_allowed, std::size_t workers) {
  build_histogram(context, rows, residuals, weights, out, parallel_allowed, workers, {});
}

void subtract_child_histogram(const TreeBuilderContext& context, std::span<HistogramCell> parent,
                              std::span<HistogramCell> smaller, std::span<const RowIndex> smaller_rows,
                              std::span<const double> residuals, std::span<const double> weights,
                              std::size_t workers) {
  build_histogram(context, smaller_rows, residuals, weights, smaller, true, workers, parent);
}

}  // namespace vantrel::core
