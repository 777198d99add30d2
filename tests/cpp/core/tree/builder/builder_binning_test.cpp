#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "builder_test_support.hpp"
#include "vantrel/core/tree/builder/binning.hpp"
#include "vantrel/core/tree/builder/settings.hpp"

namespace vantrel::core {
namespace {

using testing::make_dataset;

TEST(BuilderBinning, CutPointRegimes) {
  // Few distinct values: one bin per distinct value, cut at the midpoints.
  std::vector<double> few;
  for (int i = 0; i < 300; ++i) few.push_back(i * 0.5);
  const auto mid = compute_cut_points(few, 512);
  ASSERT_EQ(mid.size(), 299u);
  EXPECT_DOUBLE_EQ(mid.front(), 0.25);

  // Integer-valued and more distinct values than bins: equal width, lo + k / scale.
  std::vector<double> ints;
  for (int i = 0; i < 1000; ++i) ints.push_back(i);
  const auto ew = compute_cut_points(ints, 10);
  ASSERT_EQ(ew.size(), 9u);
  const double scale = 10.0 / 999.0;
  for (std::size_t k = 1; k < 10; ++k) EXPECT_EQ(ew[k - 1], 0.0 + static_cast<double>(k) / scale);
  EXPECT_NEAR(ew[0], 99.9, 1e-9);

  // Ten or more values per distinct value: equal width whatever the values.
  std::vector<double> repeated;
  for (int i = 0; i < 2000; ++i) repeated.push_back(0.37 + (i % 150) * 0.013);
  const auto rep = compute_cut_points(repeated, 64);
  const double lo = 0.37, hi = 0.37 + 149 * 0.013, s = 64.0 / (hi - lo);
  ASSERT_FALSE(rep.empty());
  EXPECT_EQ(rep[0], lo + 1.0 / s);

  // Distinct non-integer values: quantile cuts between sorted positions.
  std::vector<double> frac;
  for (int i = 999; i >= 0; --i) frac.push_back(i + 0.5);
  const auto q = compute_cut_points(frac, 4);
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0], (249.5 + 250.5) / 2.0);
  EXPECT_EQ(q[1], (499.5 + 500.5) / 2.0);
  EXPECT_EQ(q[2], (749.5 + 750.5) / 2.0);

  // Degenerate inputs.
  EXPECT_TRUE(compute_cut_points(std::vector<double>{1.0, 1.0, 1.0}, 16).empty());
  EXPECT_TRUE(compute_cut_points(std::vector<double>{1.0}, 16).empty());
  EXPECT_TRUE(compute_cut_points(std::vector<double>{1.0, 2.0}, 1).empty());
}

TEST(BuilderBinning, BinCodes) {
  const std::vector<double> cuts{1.0, 2.0, 3.0};
  const struct {
    double value;
    std::uint16_t code;
  } cases[] = {{0.5, 0}, {1.0, 0}, {1.0000001, 1}, {3.0, 2}, {3.5, 3}, {NAN, kMissingBinCode}, {INFINITY, kMissingBinCode}};
  for (const auto& c : cases) EXPECT_EQ(bin_code(c.value, cuts), c.code) << c.value;
  EXPECT_TRUE(total_order_key(-0.0) < total_order_key(0.0));
  EXPECT_TRUE(total_order_key(-2.0) < total_order_key(-1.0));
}

TEST(BuilderBinning, ContextFromSplitters) {
  // Column 0 varies, column 1 is constant.
  const Dataset ds = make_dataset(50, 2, [](std::size_t r, std::size_t c) { return c == 0 ? double(r % 7) : 4.0; });
  const struct {
    std::vector<SplitterKind> splitters;
    bool sorted;
    std::size_t bins;
  } cases[] = {
      {{SplitterKind::axis()}, true, 0},
      {{SplitterKind::auto_()}, true, 0},
      {{SplitterKind::axis_histogram(0)}, false, 2},
      {{SplitterKind::axis_histogram(1)}, false, 2},
      {{SplitterKind::axis_histogram(5000)}, false, 1024},
      {{SplitterKind::axis_histogram(32), SplitterKind::axis_histogram(256)}, false, 32},
      {{SplitterKind::sparse_set(), SplitterKind::axis_histogram(64), SplitterKind::axis()}, true, 64},
  };
  for (const auto& c : cases) {
    const TreeBuilderContext ctx = build_tree_context(ds, c.splitters);
    EXPECT_EQ(!ctx.feature_orders.empty(), c.sorted);
    EXPECT_EQ(ctx.histogram_bins, c.bins);
    EXPECT_EQ(ctx.histogram_enabled, c.bins != 0);
    if (c.bins == 0) {
      EXPECT_TRUE(ctx.feature_bins.empty());
      continue;
    }
    // The constant column has no bins and a missing-code column; so not every feature is binned.
    ASSERT_EQ(ctx.feature_bins.size(), 2u);
    EXPECT_FALSE(ctx.feature_bins[1].has_value());
    EXPECT_EQ(ctx.histogram_feature_indices, std::vector<std::size_t>{0});
    EXPECT_FALSE(ctx.histogram_all_features);
    for (std::size_t r = 0; r < 50; ++r) {
      EXPECT_EQ(ctx.feature_bins[0]->codes[r], bin_code(ds.value(r, 0), ctx.feature_bins[0]->cut_points));
    }
  }
}

TEST(BuilderBinning, SortedRowsUseValueThenRow) {
  const Dataset ds = make_dataset(6, 1, [](std::size_t r, std::size_t) {
    const double v[] = {2.0, -0.0, 1.0, 0.0, 1.0, -3.0};
    return v[r];
  });
  const auto ctx = build_tree_context(ds, std::vector<SplitterKind>{SplitterKind::axis()});
  ASSERT_EQ(ctx.feature_orders.features(), 1u);
  const auto rows = ctx.feature_orders.rows_of(0);
  EXPECT_EQ(std::vector<RowIndex>(rows.begin(), rows.end()), (std::vector<RowIndex>{5, 1, 3, 2, 4, 0}));
  // Each row's value stands beside it, bit for bit (the sign of zero included).
  const auto values = ctx.feature_orders.values_of(0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(values[i]), std::bit_cast<std::uint64_t>(ds.value(rows[i], 0))) << i;
  }
}

// Keys of awkward values: signed zeros, subnormals, the extremes, negatives, few distinct values and
// long runs of ties, plus the key that stands for values that are not finite.
std::vector<std::uint64_t> awkward_keys(int kind, std::size_t n) {
  std::mt19937_64 gen(static_cast<std::uint64_t>(kind) * 7919 + n);
  std::normal_distribution<double> normal;
  const double specials[] = {-0.0, 0.0, std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                             -std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), -1e300, 1e-310,
                             -1.5, 2.5};
  std::vector<std::uint64_t> keys(n);
  for (std::size_t i = 0; i < n; ++i) {
    double v = 0.0;
    switch (kind) {
      case 0: v = normal(gen); break;                                                 // continuous
      case 1: v = specials[gen() % std::size(specials)]; break;                       // few, awkward
      case 2: v = static_cast<double>(static_cast<int>(gen() % 7) - 3); break;        // ties
      case 3: v = 1.0; break;                                                         // one value
      case 4: v = -static_cast<double>(i); break;                                     // descending
      case 5: v = std::ldexp(normal(gen), static_cast<int>(gen() % 2100) - 1070); break;  // every exponent
      default: v = (gen() % 5 == 0) ? specials[gen() % std::size(specials)] : normal(gen) * 1e-300; break;
    }
    keys[i] = (!std::isfinite(v) || (kind == 6 && gen() % 11 == 0)) ? kNotFiniteSortKey : sort_key(v);
  }
  return keys;
}

// The sort must give std::sort's order (the keys alone) and, with rows, equal keys in ascending row
// order, at sizes around its insertion-sort, one-piece and chunk limits and across many ranges.
TEST(BuilderBinning, KeySortMatchesStdSort) {
  for (int kind = 0; kind <= 6; ++kind) {
    for (const std::size_t n : {0u, 1u, 2u, 63u, 64u, 65u, 1000u, 32768u, 32769u, 65535u, 65537u, 300001u}) {
      SCOPED_TRACE(::testing::Message() << "kind " << kind << " n " << n);
      const std::vector<std::uint64_t> input = awkward_keys(kind, n);
      std::vector<std::uint64_t> expected = input;
      std::sort(expected.begin(), expected.end());
      std::vector<std::uint64_t> keys = input, scratch(n);
      sort_keys(keys, scratch);
      ASSERT_EQ(keys, expected);

      std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs(n);
      for (std::size_t i = 0; i < n; ++i) pairs[i] = {input[i], static_cast<std::uint32_t>(i)};
      std::sort(pairs.begin(), pairs.end());
      keys = input;
      std::vector<std::uint32_t> rows(n), row_scratch(n);
      for (std::size_t i = 0; i < n; ++i) rows[i] = static_cast<std::uint32_t>(i);
      sort_keys(keys, rows, scratch, row_scratch);
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(keys[i], pairs[i].first) << i;
        ASSERT_EQ(rows[i], pairs[i].second) << i;
      }
    }
  }
}

// Sorting aside leaves the keys as they were and gives the same order; the codes taken through its
// ranges must be bin_code's, also for cut points at -0.0 and +0.0, cut points far outside the values
// and many cut points inside one range.
TEST(BuilderBinning, CodesThroughKeyRangesMatchBinCode) {
  const std::vector<std::vector<double>> fixed_cuts{
      {-0.0}, {0.0}, {-std::numeric_limits<double>::denorm_min(), 0.0, 1e-310}, {-1e300, 1e300}, {}};
  for (int kind = 0; kind <= 6; ++kind) {
    for (const std::size_t n : {0u, 1u, 65u, 32768u, 32769u, 200001u}) {
      SCOPED_TRACE(::testing::Message() << "kind " << kind << " n " << n);
      const std::vector<std::uint64_t> keys = awkward_keys(kind, n);
      std::vector<std::uint64_t> expected = keys;
      std::sort(expected.begin(), expected.end());
      std::vector<std::uint64_t> sorted(n);
      std::vector<std::uint8_t> ranges(n);
      const KeyRanges bounds = sort_keys_aside(keys, sorted, ranges);
      ASSERT_EQ(sorted, expected);
      ASSERT_EQ(keys, awkward_keys(kind, n));

      std::vector<double> finite;
      for (const std::uint64_t k : keys) {
        if (k != kNotFiniteSortKey) finite.push_back(value_of_sort_key(k));
      }
      std::vector<std::vector<double>> all_cuts = fixed_cuts;
      for (const std::size_t bins : {4u, 255u, 1024u}) all_cuts.push_back(compute_cut_points(finite, bins));
      // Many cut points crowded into one stretch of the values.
      std::vector<double> crowded;
      for (int i = 0; i < 600; ++i) crowded.push_back(0.1 + 1e-4 * i);
      all_cuts.push_back(crowded);
      for (const auto& cuts : all_cuts) {
        std::vector<std::uint16_t> codes(n);
        KeyRangeCoder(bounds, cuts).codes(keys, ranges, codes.data());
        for (std::size_t i = 0; i < n; ++i) {
          const std::uint16_t want =
              keys[i] == kNotFiniteSortKey ? kMissingBinCode : bin_code(value_of_sort_key(keys[i]), cuts);
          ASSERT_EQ(codes[i], want) << i << " " << value_of_sort_key(keys[i]) << " cuts " << cuts.size();
        }
      }
    }
  }
}

// The values in the total order the cut points' rule sorts them by.
std::vector<double> total_order_sorted(std::vector<double> v) {
  std::sort(v.begin(), v.end(), [](double a, double b) { return total_order_key(a) < total_order_key(b); });
  return v;
}

// Cut points as a plain reading of their rule on the values sorted by total_order_sorted: count
// distinct values, then midpoints, equal width or quantiles with ties pushed forward.
std::vector<double> reference_cut_points(const std::vector<double>& v, std::size_t bins) {
  const std::size_t n = v.size();
  if (bins < 2 || n < 2) return {};
  std::vector<double> distinct;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == 0 || v[i] != v[i - 1]) distinct.push_back(v[i]);
  }
  const std::size_t d = distinct.size();
  const auto equal_width = [&]() -> std::vector<double> {
    if (!(v.front() < v.back())) return {};
    return equal_width_cut_points(v.front(), static_cast<double>(bins) / (v.back() - v.front()), v.back(), bins);
  };
  if (bins >= d) return midpoint_cut_points(distinct);
  if (n >= 10 * d) return equal_width();
  if (std::all_of(v.begin(), v.end(), [](double x) { return std::fabs(x - std::trunc(x)) < 1e-12; })) return equal_width();
  std::vector<double> cuts;
  for (std::size_t k = 1; k < bins; ++k) {
    std::size_t p = (k * n < bins) ? 1 : std::min((k * n) / bins, n - 1);
    while (p < n && v[p - 1] == v[p]) ++p;
    if (p >= n) break;
    const double cut = (v[p - 1] + v[p]) / 2.0;
    if (cuts.empty() || cut > cuts.back()) cuts.push_back(cut);
  }
  return cuts;
}

TEST(BuilderBinning, CutPointsMatchTheirPlainReading) {
  for (int kind = 0; kind <= 7; ++kind) {
    for (const std::size_t n : {2u, 65u, 5000u, 32769u, 200001u}) {
      std::vector<double> values;
      if (kind == 7) {
        // Integers, more distinct ones than bins.
        std::mt19937_64 gen(n);
        for (std::size_t i = 0; i < n; ++i) values.push_back(static_cast<double>(gen() % (n / 3 + 2)) - 7.0);
      } else {
        for (const std::uint64_t k : awkward_keys(kind, n)) {
          if (k != kNotFiniteSortKey) values.push_back(value_of_sort_key(k));
        }
      }
      const std::vector<double> sorted = total_order_sorted(values);
      for (const std::size_t bins : {2u, 4u, 255u, 511u, 1024u}) {
        SCOPED_TRACE(::testing::Message() << "kind " << kind << " n " << n << " bins " << bins);
        const std::vector<double> got = compute_cut_points(values, bins);
        const std::vector<double> want = reference_cut_points(sorted, bins);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
          ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(want[i])) << i;
        }
      }
    }
  }
}

// Sort keys order doubles as total_order_key does, every finite one below the key of values that are
// not finite, and give the very bits back.
TEST(BuilderBinning, SortKeysFollowTheTotalOrder) {
  const std::vector<double> values{-INFINITY, -std::numeric_limits<double>::max(), -1.0, -std::numeric_limits<double>::denorm_min(),
                                   -0.0, 0.0, std::numeric_limits<double>::denorm_min(), 1.0,
                                   std::numeric_limits<double>::max()};
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(value_of_sort_key(sort_key(values[i]))), std::bit_cast<std::uint64_t>(values[i]));
    if (std::isfinite(values[i])) {
      EXPECT_LT(sort_key(values[i]), kNotFiniteSortKey);
    }
    for (std::size_t j = 0; j < values.size(); ++j) {
      EXPECT_EQ(sort_key(values[i]) < sort_key(values[j]), total_order_key(values[i]) < total_order_key(values[j]));
    }
  }
}

}  // namespace
}  // namespace vantrel::core
