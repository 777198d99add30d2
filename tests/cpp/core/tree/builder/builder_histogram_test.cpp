#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include <tbb/task_arena.h>

#include "builder_test_support.hpp"
#include "vantrel/core/tree/builder/binning.hpp"
#include "vantrel/core/tree/builder/build.hpp"
#include "vantrel/core/tree/builder/histogram.hpp"
#include "vantrel/core/tree/builder/settings.hpp"

namespace vantrel::core {
namespace {

using testing::make_regression;

struct HistogramFixture {
  Dataset dataset;
  std::vector<double> residuals;
  std::vector<double> weights;
  TreeBuilderContext context;
};

HistogramFixture make_fixture(std::size_t rows, std::size_t cols, std::size_t bins) {
  auto data = make_regression(rows, cols, 31);
  HistogramFixture f{std::move(data.dataset), std::move(data.y), std::vector<double>(rows), {}};
  testing::Lcg rng(4);
  for (double& w : f.weights) w = 0.25 + rng.uniform();
  f.context = build_tree_context(f.dataset, std::vector<SplitterKind>{SplitterKind::axis_histogram(bins)});
  return f;
}

void expect_same_histogram(const Histogram& a, const Histogram& b, double tol) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].row_count, b[i].row_count) << i;
    EXPECT_NEAR(a[i].weight_sum, b[i].weight_sum, tol) << i;
    EXPECT_NEAR(a[i].weighted_residual_sum, b[i].weighted_residual_sum, tol) << i;
    EXPECT_NEAR(a[i].weighted_residual_square_sum, b[i].weighted_residual_square_sum, tol) << i;
  }
}

TEST(BuilderHistogram, ChunkLengths) {
  EXPECT_EQ(histogram_chunk_rows(100000, 4), 25000u);
  EXPECT_EQ(histogram_chunk_rows(100000, 16), 16384u);
  EXPECT_EQ(histogram_chunk_rows(40000, 0), 40000u);
}

TEST(BuilderHistogram, ChunkedAccumulationMatchesOnePass) {
  const HistogramFixture f = make_fixture(70000, 5, 64);
  ASSERT_TRUE(f.context.histogram_all_features);
  const std::size_t cells = f.context.histogram_bins * f.context.bin_stride;
  for (const std::size_t n : {32767u, 32768u, 70000u}) {
    std::vector<RowIndex> rows(n);
    std::iota(rows.begin(), rows.end(), RowIndex{0});
    Histogram one(cells), chunked(cells);
    accumulate_histogram_chunk(f.context, rows, f.residuals, f.weights, one);
    accumulate_histograms(f.context, rows, f.residuals, f.weights, chunked, true, 8);
    expect_same_histogram(one, chunked, 1e-7);
    // Every row lands once per feature.
    for (std::size_t feat = 0; feat < 5; ++feat) {
      double count = 0;
      for (std::size_t b = 0; b < 64; ++b) count += one[feat * 64 + b].row_count;
      EXPECT_EQ(count, n);
    }
  }
}

TEST(BuilderHistogram, ChildBySubtractionEqualsDirectAccumulation) {
  const HistogramFixture f = make_fixture(50000, 4, 32);
  const std::size_t cells = f.context.histogram_bins * f.context.bin_stride;
  std::vector<RowIndex> rows(50000);
  std::iota(rows.begin(), rows.end(), RowIndex{0});
  Histogram parent(cells);
  accumulate_histograms(f.context, rows, f.residuals, f.weights, parent, true, 4);
  // Split on feature 2 after bin 10 (sizes around 17000 and 33000: one side chunked, one not).
  const auto& codes = f.context.feature_bins[2]->codes;
  std::size_t left_count = 0;
  for (const RowIndex r : rows) left_count += codes[r] <= 10 ? 1 : 0;
  std::vector<RowIndex> parted(rows.size());
  partition_rows_by_codes(rows, codes, 10, std::span<RowIndex>(parted).subspan(0, left_count),
                          std::span<RowIndex>(parted).subspan(left_count), true, 4);
  const std::span<const RowIndex> left(parted.data(), left_count), right(parted.data() + left_count, rows.size() - left_count);
  for (std::size_t i = 1; i < left.size(); ++i) ASSERT_LT(left[i - 1], left[i]);  // node order kept
  for (std::size_t i = 1; i < right.size(); ++i) ASSERT_LT(right[i - 1], right[i]);

  Histogram direct_left(cells), direct_right(cells), smaller(cells);
  accumulate_histograms(f.context, left, f.residuals, f.weights, direct_left, true, 4);
  accumulate_histograms(f.context, right, f.residuals, f.weights, direct_right, true, 4);
  subtract_child_histogram(f.context, parent, smaller, left, f.residuals, f.weights, 4);
  expect_same_histogram(smaller, direct_left, 0.0);
  expect_same_histogram(parent, direct_right, 1e-8);
}

// Each cell's sums added row by row in the order given, one feature column at a time.
Histogram reference_histogram(const TreeBuilderContext& context, std::span<const RowIndex> rows,
                              std::span<const double> residuals, std::span<const double> weights) {
  Histogram h(context.histogram_bins * context.bin_stride);
  for (const std::size_t feat : context.histogram_feature_indices) {
    const auto& codes = context.feature_bins[feat]->codes;
    for (const RowIndex r : rows) {
      HistogramCell& cell = h[feat * context.histogram_bins + codes[r]];
      const double w = weights[r], wy = w * residuals[r];
      cell.row_count += 1.0;
      cell.weight_sum += w;
      cell.weighted_residual_sum += wy;
      cell.weighted_residual_square_sum += wy * residuals[r];
    }
  }
  return h;
}

// Byte codes (64 bins), two-byte codes (512 bins), a feature without bins between binned ones, unit
// and general weights: every way of reading the codes gives each cell the same additions in row order.
struct RowCodeCase {
  std::size_t bins;
  bool constant_column;
  bool unit_weights;
};

class BuilderRowCodes : public ::testing::TestWithParam<RowCodeCase> {};

TEST_P(BuilderRowCodes, EveryReadingAddsTheSameRowsInOrder) {
  const RowCodeCase param = GetParam();
  constexpr std::size_t kRows = 160000, kCols = 7;
  auto data = make_regression(kRows, kCols, 17);
  std::vector<double> values(kRows * kCols);
  for (std::size_t r = 0; r < kRows; ++r) {
    for (std::size_t c = 0; c < kCols; ++c) values[r * kCols + c] = data.dataset.value(r, c);
    if (param.constant_column) values[r * kCols + 3] = 1.5;
  }
  const Dataset dataset = dataset_from_values(kRows, kCols, std::move(values));
  TreeBuilderContext context =
      build_tree_context(dataset, std::vector<SplitterKind>{SplitterKind::axis_histogram(param.bins)});
  context.unit_weights = param.unit_weights;
  std::vector<double> weights(kRows, 1.0);
  testing::Lcg rng(9);
  if (!param.unit_weights) {
    for (double& w : weights) w = 0.25 + rng.uniform();
  }

  const RowCodes& rc = context.row_codes;
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "row codes are kept only for the AVX2 accumulation";
  ASSERT_FALSE(rc.empty());
  EXPECT_EQ(rc.wide, param.bins > 256);
  EXPECT_EQ(rc.features, context.histogram_feature_indices);
  EXPECT_EQ(rc.features.size(), param.constant_column ? kCols - 1 : kCols);
  for (std::size_t r = 0; r < kRows; r += 997) {
    for (std::size_t j = 0; j < rc.features.size(); ++j) {
      const std::uint8_t* row = rc.codes.get() + r * rc.stride;
      const unsigned code = rc.wide ? reinterpret_cast<const std::uint16_t*>(row)[j] : row[j];
      ASSERT_EQ(code, context.feature_bins[rc.features[j]]->codes[r]) << r << " " << j;
    }
  }

  // Nodes from every row to a scattered few (read from the columns, then from the rows; the two
  // smallest below the chunked size, their features shared out among the workers, the last one sparse
  // enough to be read from the rows), in one pass and in chunks over several workers.
  std::vector<std::vector<RowIndex>> nodes(5);
  for (RowIndex r = 0; r < kRows; ++r) {
    nodes[0].push_back(r);
    if (r % 3 != 1) nodes[1].push_back(r);
    if (rng.uniform() < 0.3) nodes[2].push_back(r);
    if (rng.uniform() < 0.05) nodes[3].push_back(r);
    if (rng.uniform() < 0.028) nodes[4].push_back(r);
  }
  ASSERT_GE(nodes[4].size(), 4096u);
  ASSERT_LE(nodes[4].size(), kRows / 32);
  const std::size_t cells = context.histogram_bins * context.bin_stride;
  // What recycled buffers may hold: every cell is written, none added to.
  const HistogramCell stale{3.0, -1.0, std::nan(""), 2.5};
  const Histogram parent = reference_histogram(context, nodes[0], data.y, weights);
  for (const auto& rows : nodes) {
    const Histogram expected = reference_histogram(context, rows, data.y, weights);
    Histogram one(cells);
    accumulate_histogram_chunk(context, rows, data.y, weights, one);
    expect_same_histogram(one, expected, 0.0);
    for (const std::size_t workers : {1u, 3u, 8u}) {
      // Chunked sums add the chunks' sums: compare against the chunks' own row-order sums.
      Histogram got(cells, stale);
      accumulate_histograms(context, rows, data.y, weights, got, true, workers);
      // As the smaller child: the same histogram, and the parent's cells less its own.
      Histogram smaller(cells, stale), larger = parent;
      subtract_child_histogram(context, larger, smaller, rows, data.y, weights, workers);
      expect_same_histogram(smaller, got, 0.0);
      for (std::size_t i = 0; i < cells; ++i) {
        HistogramCell difference = parent[i];
        difference.subtract(got[i]);
        ASSERT_EQ(std::memcmp(&larger[i], &difference, sizeof(HistogramCell)), 0) << i;
      }
      const std::size_t chunk = histogram_chunk_rows(rows.size(), workers);
      Histogram chunked(cells);
      if (rows.size() < kParallelNodeRows) {
        chunked = expected;
      } else {
        for (std::size_t begin = 0; begin < rows.size(); begin += chunk) {
          const std::span<const RowIndex> part(rows.data() + begin, std::min(chunk, rows.size() - begin));
          const Histogram h = reference_histogram(context, part, data.y, weights);
          for (std::size_t i = 0; i < cells; ++i) chunked[i].add(h[i]);
        }
      }
      expect_same_histogram(got, chunked, 0.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, BuilderRowCodes,
                         ::testing::Values(RowCodeCase{64, false, false}, RowCodeCase{512, false, true},
                                           RowCodeCase{256, true, false}, RowCodeCase{300, true, true}));

TEST(BuilderHistogram, ParallelPartitionEqualsSequential) {
  const HistogramFixture f = make_fixture(60000, 2, 16);
  std::vector<RowIndex> rows;
  for (RowIndex r = 0; r < 60000; r += 1 + (r % 3 == 0)) rows.push_back(r);
  const auto& codes = f.context.feature_bins[0]->codes;
  std::size_t l = 0;
  for (const RowIndex r : rows) l += codes[r] <= 7 ? 1 : 0;
  std::vector<RowIndex> a(rows.size()), b(rows.size());
  partition_rows_by_codes(rows, codes, 7, std::span<RowIndex>(a).subspan(0, l), std::span<RowIndex>(a).subspan(l), false, 1);
  partition_rows_by_codes(rows, codes, 7, std::span<RowIndex>(b).subspan(0, l), std::span<RowIndex>(b).subspan(l), true, 8);
  EXPECT_EQ(a, b);
}

// Every split point from all rows right to all rows left, in one pass and in chunks: the sides hold the
// rows in node order, and counts that disagree with the codes are refused.
TEST(BuilderHistogram, PartitionKeepsNodeOrderOnEverySplit) {
  const HistogramFixture f = make_fixture(80000, 1, 64);
  const auto& codes = f.context.feature_bins[0]->codes;
  std::vector<RowIndex> rows;
  for (RowIndex r = 0; r < 80000; r += 1 + (r % 5 == 0)) rows.push_back(r);
  for (const std::size_t bin : {0u, 1u, 20u, 31u, 62u, 63u, 1000u}) {
    std::vector<RowIndex> expected;
    for (const RowIndex r : rows) {
      if (codes[r] <= bin) expected.push_back(r);
    }
    const std::size_t l = expected.size();
    for (const RowIndex r : rows) {
      if (codes[r] > bin) expected.push_back(r);
    }
    for (const std::size_t workers : {1u, 4u}) {
      std::vector<RowIndex> got(rows.size(), 0xFFFFFFFFu);
      partition_rows_by_codes(rows, codes, bin, std::span<RowIndex>(got).subspan(0, l),
                              std::span<RowIndex>(got).subspan(l), true, workers);
      EXPECT_EQ(got, expected) << bin << " " << workers;
      if (l > 0) {
        EXPECT_THROW(partition_rows_by_codes(rows, codes, bin, std::span<RowIndex>(got).subspan(0, l - 1),
                                             std::span<RowIndex>(got).subspan(l - 1), true, workers),
                     std::logic_error);
      }
      if (l < rows.size()) {
        EXPECT_THROW(partition_rows_by_codes(rows, codes, bin, std::span<RowIndex>(got).subspan(0, l + 1),
                                             std::span<RowIndex>(got).subspan(l + 1), true, workers),
                     std::logic_error);
      }
    }
  }
}

// A tree grown on several workers (chunked root, children by features, parallel partitions) equals
// the one grown where the weights are read rather than known to be 1; the root's weight is the row
// count.
TEST(BuilderHistogram, UnitWeightTreesMatchReadWeights) {
  auto data = make_regression(70000, 6, 23);
  const std::vector<double> w(70000, 1.0);
  TrainingConfig config = default_training_config();
  config.max_depth = 5;
  config.min_samples_leaf = 20;
  const auto settings = tree_builder_settings(config, {SplitterKind::axis_histogram(300)});
  TreeBuilderContext read = build_tree_context(data.dataset, settings.splitters);
  TreeBuilderContext unit = build_tree_context(data.dataset, settings.splitters);
  unit.unit_weights = true;
  for (const int workers : {1, 3, 8}) {
    tbb::task_arena arena(workers);
    arena.execute([&] {
      const Node a = fit_tree(settings, data.dataset, data.y, w, read);
      const Node b = fit_tree(settings, data.dataset, data.y, w, unit);
      EXPECT_EQ(a, b) << workers;
      ASSERT_TRUE(b.is<Node::Branch>());
      EXPECT_EQ(b.as<Node::Branch>()->sample_weight_sum, 70000.0);
    });
  }
}

TEST(BuilderHistogram, FeatureScanRules) {
  // Parent value 0 means "derive it from the totals": w = 4, s = 2, q = 3 gives 3 - 4/4 = 2.
  std::vector<HistogramCell> cells(4);
  cells[0] = {1, 1.0, 1.0, 1.0};
  cells[1] = {1, 1.0, -1.0, 1.0};
  cells[2] = {1, 1.0, 1.0, 0.5};
  cells[3] = {1, 1.0, 1.0, 0.5};
  const std::vector<double> cuts{0.5, 1.5, 2.5};
  const auto r = histogram_split_from_codes(cells, 4, 3, cuts, 1, 0.0, std::nullopt);
  ASSERT_TRUE(r.has_value());
  HistogramCell totals;
  for (const auto& c : cells) totals.add(c);
  EXPECT_EQ(sums_sse(totals.sums()), 2.0);
  EXPECT_EQ(r->split, Split(Split::Axis{3, cuts[r->bin], true}));
  EXPECT_EQ(r->left_count + r->right_count, 4u);

  // Equal gains: the first (lower) threshold stays.
  std::vector<HistogramCell> sym(3);
  sym[0] = {1, 1.0, 1.0, 1.0};
  sym[1] = {2, 2.0, 0.0, 2.0};
  sym[2] = {1, 1.0, -1.0, 1.0};
  const auto t = histogram_split_from_codes(sym, 3, 0, std::vector<double>{1.0, 2.0}, 1, 0.0, std::nullopt);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->bin, 0u);
  // Too few rows for two leaves, and a side below min_samples_leaf, give nothing / skip positions.
  EXPECT_FALSE(histogram_split_from_codes(sym, 3, 0, std::vector<double>{1.0, 2.0}, 3, 0.0, std::nullopt));
  EXPECT_FALSE(histogram_split_from_codes(sym, 3, 0, std::vector<double>{1.0, 2.0}, 2, 0.0, std::nullopt));
  // A position that leaves exactly min_samples_leaf rows on a side is taken.
  std::vector<HistogramCell> edge(3);
  edge[0] = {2, 2.0, 2.0, 2.0};
  edge[1] = {1, 1.0, -1.0, 1.0};
  edge[2] = {1, 1.0, -1.0, 1.0};
  const auto only = histogram_split_from_codes(edge, 3, 0, std::vector<double>{1.0, 2.0}, 2, 0.0, std::nullopt);
  ASSERT_TRUE(only.has_value());
  EXPECT_EQ(only->left_count, 2u);
  EXPECT_EQ(only->bin, 0u);
}

}  // namespace
}  // namespace vantrel::core
