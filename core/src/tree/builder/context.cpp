#include "vantrel/core/tree/builder/context.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/tree/builder/binning.hpp"

namespace vantrel::core {

std::size_t clamp_histogram_bins(std::size_t bins) noexcept { return std::clamp<std::size_t>(bins, 2, 1024); }

namespace {
constexpr std::size_t kRowCodeAlignment = 64;
}  // namespace

void RowCodes::Free::operator()(std::uint8_t* p) const noexcept {
  ::operator delete[](p, std::align_val_t{kRowCodeAlignment});
}

namespace {

// How many columns of n rows are sorted side by side, each sort on the worker pool: `lanes` (their
// scratch bounds the memory), or for columns of up to 2^18 rows as many as the pool has workers, since
// a sort's own parallelism does not pay at that size and their scratch is small.
std::size_t sorts_side_by_side(std::size_t n, std::size_t lanes) {
  if (n > (std::size_t{1} << 18)) return lanes;
  return std::max(lanes, static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency())));
}

FeatureOrders build_feature_orders(const Dataset& dataset) {
  const std::size_t n = dataset.rows();
  const std::size_t d = dataset.cols();
  constexpr std::size_t kBlock = 4096;
  // Finite values per feature, counted in one pass over the rows so the orders are allocated once.
  const std::vector<std::size_t> counts = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, n, kBlock), std::vector<std::size_t>(d, 0),
      [&](const tbb::blocked_range<std::size_t>& range, std::vector<std::size_t> acc) {
        for (std::size_t r = range.begin(); r < range.end(); ++r) {
          const double* row = dataset.row_data(r);
          for (std::size_t f = 0; f < d; ++f) acc[f] += std::isfinite(row[f]) ? 1 : 0;
        }
        return acc;
      },
      [](std::vector<std::size_t> a, const std::vector<std::size_t>& b) {
        for (std::size_t f = 0; f < a.size(); ++f) a[f] += b[f];
        return a;
      });
  FeatureOrders out;
  out.allocate(counts);
  // Each feature's finite values are sorted as keys with their rows (ascending, so equal values keep
  // ascending rows), the rows straight in their place in the orders. Sorts run a few side by side,
  // each on the worker pool with its own scratch.
  const std::size_t lanes = std::min(d, sorts_side_by_side(n, 4));
  const std::size_t most = d == 0 ? 0 : *std::max_element(counts.begin(), counts.end());
  tbb::parallel_for(std::size_t{0}, lanes, [&](std::size_t lane) {
    const auto keys = std::make_unique_for_overwrite<std::uint64_t[]>(most);
    const auto key_scratch = std::make_unique_for_overwrite<std::uint64_t[]>(most);
    const auto row_scratch = std::make_unique_for_overwrite<RowIndex[]>(most);
    for (std::size_t f = lane; f < d; f += lanes) {
      const std::size_t m = counts[f];
      RowIndex* const rows = out.rows.get() + out.offsets[f];
      std::size_t i = 0;
      for (std::size_t r = 0; r < n; ++r) {
        const double v = dataset.value(r, f);
        if (!std::isfinite(v)) continue;
        if (i == m) throw std::logic_error("feature order counts changed while sorting");
        keys[i] = sort_key(v);
        rows[i] = static_cast<RowIndex>(r);
        ++i;
      }
      if (i != m) throw std::logic_error("feature order counts changed while sorting");
      sort_keys(std::span<std::uint64_t>(keys.get(), m), std::span<RowIndex>(rows, m),
                std::span<std::uint64_t>(key_scratch.get(), m), std::span<RowIndex>(row_scratch.get(), m));
      double* const values = out.values.get() + out.offsets[f];
      for (std::size_t k = 0; k < m; ++k) values[k] = value_of_sort_key(keys[k]);
    }
  });
  return out;
}

}  // namespace

std::optional<FeatureBins> bin_feature(const Dataset& dataset, std::size_t feature, std::size_t bins) {
  if (schema_marks_sparse_set(dataset, feature)) return std::nullopt;
  const std::size_t n = dataset.rows();
  std::vector<double> finite;
  finite.reserve(n);
  for (std::size_t r = 0; r < n; ++r) {
    const double v = dataset.value(r, feature);
    if (std::isfinite(v)) finite.push_back(v);
  }
  std::vector<double> cuts = compute_cut_points(finite, bins);
  if (cuts.empty()) return std::nullopt;
  FeatureBins out;
  out.codes.resize(n);
  for (std::size_t r = 0; r < n; ++r) out.codes[r] = bin_code(dataset.value(r, feature), cuts);
  out.bin_count = cuts.size() + 1;
  out.cut_points = std::move(cuts);
  return out;
}

TreeBuilderContext build_tree_context_for(const Dataset& dataset, bool want_sorted_rows,
                                          std::optional<std::size_t> histogram_bins) {
  const std::size_t n = dataset.rows();
  const std::size_t d = dataset.cols();
  if (n > static_cast<std::size_t>(UINT32_MAX)) {
    throw std::length_error("tree builder supports at most 4294967295 training rows");
  }
  TreeBuilderContext ctx;
  ctx.bin_stride = d;
  if (want_sorted_rows) {
    ctx.feature_orders = build_feature_orders(dataset);
  }
  if (!histogram_bins) return ctx;
  const std::size_t bins = clamp_histogram_bins(*histogram_bins);
  ctx.histogram_enabled = true;
  ctx.histogram_bins = bins;
  if (d == 0) throw std::logic_error("chunk_size must not be zero");
  ctx.feature_bins.resize(d);
  // The row-major matrix is read in row blocks into one column of sort keys per feature (walking a
  // column straight through the row-major matrix would pull every cache line of it once per feature), a
  // group of features at a time so that the copies never hold the whole matrix. Sorts run a few side by
  // side, each with a scratch column; the columns and scratches serve every group.
  constexpr std::size_t kBlock = 4096;
  constexpr std::size_t kGroup = 8;
  constexpr std::size_t kLanes = 2;
  std::vector<std::size_t> dense;
  for (std::size_t f = 0; f < d; ++f) {
    if (!schema_marks_sparse_set(dataset, f)) dense.push_back(f);
  }
  const std::size_t group = std::min(kGroup, dense.size());
  const std::size_t lanes = std::min(group, sorts_side_by_side(n, kLanes));
  std::vector<std::unique_ptr<std::uint64_t[]>> columns(group);
  for (auto& col : columns) col = std::make_unique_for_overwrite<std::uint64_t[]>(n);
  std::vector<std::unique_ptr<std::uint64_t[]>> scratch(lanes);
  std::vector<std::unique_ptr<std::uint8_t[]>> range_scratch(lanes);
  for (std::size_t l = 0; l < lanes; ++l) {
    scratch[l] = std::make_unique_for_overwrite<std::uint64_t[]>(n);
    range_scratch[l] = std::make_unique_for_overwrite<std::uint8_t[]>(n);
  }
  for (std::size_t g0 = 0; g0 < dense.size(); g0 += group) {
    const std::size_t g1 = std::min(dense.size(), g0 + group);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kBlock), [&](const tbb::blocked_range<std::size_t>& range) {
      for (std::size_t j = g0; j < g1; ++j) {
        const std::size_t f = dense[j];
        std::uint64_t* const col = columns[j - g0].get();
        for (std::size_t r = range.begin(); r < range.end(); ++r) {
          const double v = dataset.row_data(r)[f];
          // Values that are not finite sort last, to be cut off.
          col[r] = std::isfinite(v) ? sort_key(v) : kNotFiniteSortKey;
        }
      }
    });
    tbb::parallel_for(std::size_t{0}, lanes, [&](std::size_t lane) {
      for (std::size_t j = g0 + lane; j < g1; j += lanes) {
        const std::size_t f = dense[j];
        const std::span<const std::uint64_t> keys(columns[j - g0].get(), n);
        const std::span<std::uint64_t> sorted(scratch[lane].get(), n);
        const std::span<std::uint8_t> key_ranges(range_scratch[lane].get(), n);
        const KeyRanges bounds = sort_keys_aside(keys, sorted, key_ranges);
        const std::size_t finite = static_cast<std::size_t>(
            std::partition_point(sorted.begin(), sorted.end(), [](std::uint64_t k) { return k != kNotFiniteSortKey; }) -
            sorted.begin());
        std::vector<double> cuts = cut_points_of_sorted_keys(sorted.first(finite), bins);
        if (cuts.empty()) continue;
        FeatureBins fb;
        fb.bin_count = cuts.size() + 1;
        fb.cut_points = std::move(cuts);
        fb.codes.resize(n);
        // The codes from the keys while they are at hand, so no later pass reads the matrix again.
        const KeyRangeCoder coder(bounds, fb.cut_points);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kBlock), [&](const tbb::blocked_range<std::size_t>& range) {
          coder.codes(keys.subspan(range.begin(), range.size()), key_ranges.subspan(range.begin(), range.size()),
                      fb.codes.data() + range.begin());
        });
        ctx.feature_bins[f] = std::move(fb);
      }
    });
  }
  columns.clear();
  scratch.clear();
  range_scratch.clear();
  for (std::size_t f = 0; f < d; ++f) {
    if (ctx.feature_bins[f]) ctx.histogram_feature_indices.push_back(f);
  }
  // The row codes, for the AVX2 accumulation (the only reader). Every binned value has a code below
  // its bin count (the values are finite), so byte codes hold them when no feature has more than 256
  // bins.
  RowCodes& rc = ctx.row_codes;
  if (n > 0 && !ctx.histogram_feature_indices.empty() && __builtin_cpu_supports("avx2")) {
    const std::size_t k = ctx.histogram_feature_indices.size();
    rc.wide = !std::all_of(ctx.histogram_feature_indices.begin(), ctx.histogram_feature_indices.end(),
                           [&](std::size_t f) { return ctx.feature_bins[f]->bin_count <= 256; });
    const std::size_t bytes = rc.wide ? 2 * k : k;
    // Rows of a power-of-two width up to a cache line never straddle two lines.
    rc.stride = bytes <= kRowCodeAlignment ? std::bit_ceil(bytes)
                                           : (bytes + kRowCodeAlignment - 1) / kRowCodeAlignment * kRowCodeAlignment;
    if (n > (SIZE_MAX - kRowCodeAlignment) / rc.stride) throw std::length_error("row codes would exceed the address space");
    rc.codes.reset(new (std::align_val_t{kRowCodeAlignment}) std::uint8_t[n * rc.stride]);
    rc.features = ctx.histogram_feature_indices;
    rc.rows = n;
  }
  // Copies rows [begin, end) of the column codes into the rows.
  const auto fill_rows = [&]<typename Code>(std::size_t begin, std::size_t end) {
    const std::size_t k = rc.features.size();
    std::vector<const std::uint16_t*> columns(k);
    for (std::size_t j = 0; j < k; ++j) columns[j] = ctx.feature_bins[rc.features[j]]->codes.data();
    for (std::size_t r = begin; r < end; ++r) {
      std::uint8_t* const bytes = rc.codes.get() + r * rc.stride;
      Code* const row = reinterpret_cast<Code*>(bytes);
      for (std::size_t j = 0; j < k; ++j) row[j] = static_cast<Code>(columns[j][r]);
      std::fill(bytes + k * sizeof(Code), bytes + rc.stride, std::uint8_t{0});
    }
  };
  if (!rc.empty()) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kBlock), [&](const tbb::blocked_range<std::size_t>& range) {
      if (rc.wide) {
        fill_rows.template operator()<std::uint16_t>(range.begin(), range.end());
      } else {
        fill_rows.template operator()<std::uint8_t>(range.begin(), range.end());
      }
    });
  }
  ctx.histogram_all_features = ctx.histogram_feature_indices.size() == d;
  return ctx;
}

}  // namespace vantrel::core
