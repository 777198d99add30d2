#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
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

// The context's coder must give bin_code's answer for every value: on, just beside and between the
// cut points, beyond both ends, for cut counts around its block size (and four blocks), and for -0.0
// and infinities.
TEST(BuilderBinning, CoderAgreesWithBinCode) {
  for (const std::size_t count : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 510u, 511u, 1023u}) {
    std::vector<double> cuts(count);
    for (std::size_t i = 0; i < count; ++i) cuts[i] = -3.0 + 0.25 * static_cast<double>(i);
    const BinCoder coder(cuts);
    std::vector<double> values{-INFINITY, INFINITY, NAN, -0.0, 0.0, -1e300, 1e300};
    for (const double c : cuts) {
      values.insert(values.end(), {c, std::nextafter(c, -INFINITY), std::nextafter(c, INFINITY), c + 0.125});
    }
    for (const double v : values) EXPECT_EQ(coder.code(v), bin_code(v, cuts)) << count << " " << v;
    // The block form (vectorised where the processor allows), reading every second value.
    std::vector<std::uint16_t> coded(values.size() / 2);
    coder.codes(values.data(), 2, coded.size(), coded.data());
    for (std::size_t i = 0; i < coded.size(); ++i) {
      EXPECT_EQ(coded[i], bin_code(values[2 * i], cuts)) << count << " " << values[2 * i];
    }
  }
}

}  // namespace
}  // namespace vantrel::core
