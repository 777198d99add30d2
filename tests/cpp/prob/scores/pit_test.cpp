#include <algorithm>
#include <numeric>

#include "test_support.hpp"
#include "vantrel/prob/scores/pit.hpp"

namespace vantrel::prob {
namespace {

using namespace testing;
using Counts = std::vector<std::uint64_t>;

TEST(PitHistogram, LevelsOfTheHighestQuantileReached) {
  const Values levels{0.1, 0.5, 0.9};
  const Values row{1.0, 2.0, 3.0};
  const PitHistogram h = pit_histogram(Values{0.5, 1.0, 2.5, 7.0}, levels, Table{row, row, row, row}, 10);
  EXPECT_EQ(h.counts, (Counts{1, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
  ASSERT_EQ(h.edges.size(), 11u);
  for (std::size_t e = 0; e <= 10; ++e) EXPECT_EQ(h.edges[e], static_cast<double>(e) / 10.0);

  // Above every quantile: the last level, 0.75, so bins 8 and 9 stay empty.
  const PitHistogram top = pit_histogram(Values{99.0}, Values{0.25, 0.5, 0.75}, Table{row}, 10);
  EXPECT_EQ(top.counts, (Counts{0, 0, 0, 0, 0, 0, 0, 1, 0, 0}));

  // An unsorted row is scanned as given: the scan stops at 3, level 0.1.
  const PitHistogram unsorted = pit_histogram(Values{2.5}, levels, Table{{1.0, 3.0, 2.0}}, 10);
  EXPECT_EQ(unsorted.counts, (Counts{0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(PitHistogram, EdgeBinCounts) {
  const PitHistogram single = pit_histogram(Values{0.0, 5.0}, Values{0.3}, Table{{1.0}, {1.0}}, 1);
  EXPECT_EQ(single.counts, (Counts{2}));
  EXPECT_EQ(single.edges, (Values{0.0, 1.0}));
  const PitHistogram no_levels = pit_histogram(Values{1.0, 2.0}, Values{}, Table{{}, {}}, 4);
  EXPECT_EQ(no_levels.counts, (Counts{2, 0, 0, 0}));
}

TEST(PitHistogram, MatchesAHighestReachedLevelCount) {
  const std::size_t n = 2000, m = 9;
  Values levels(m);
  for (std::size_t j = 0; j < m; ++j) levels[j] = static_cast<double>(j + 1) / 10.0;
  const Values y = uniform_values(n, 50, -1.0, 11.0);
  Table rows(n);
  for (std::size_t i = 0; i < n; ++i) {
    rows[i] = uniform_values(m, 1000 + static_cast<unsigned>(i), 0.0, 10.0);
    std::sort(rows[i].begin(), rows[i].end());
  }
  const std::uint64_t bins = 7;
  Counts expected(bins, 0);
  for (std::size_t i = 0; i < n; ++i) {
    double level = 0.0;
    for (std::size_t j = 0; j < m; ++j) {
      if (rows[i][j] <= y[i]) level = levels[j];
    }
    ++expected[std::min<std::uint64_t>(bins - 1, static_cast<std::uint64_t>(std::floor(level * bins)))];
  }
  const PitHistogram h = pit_histogram(y, levels, rows, bins);
  EXPECT_EQ(h.counts, expected);
  EXPECT_EQ(std::accumulate(h.counts.begin(), h.counts.end(), std::uint64_t{0}), n);
}

TEST(PitHistogram, ValidationAndJson) {
  const Values one{1.0};
  expect_messages({
      {"bins", [&] { pit_histogram(one, Values{0.5}, Table{{1.0}}, 0); }, "bins must be positive"},
      {"rows before bins", [&] { pit_histogram(one, Values{0.5}, Table{{}}, 0); },
       "each prediction row must match quantiles length"},
      {"bins before backend", [&] { pit_histogram(one, Values{0.5}, Table{{1.0}}, 0, "nope"); }, "bins must be positive"},
      {"backend", [&] { pit_histogram(one, Values{0.5}, Table{{1.0}}, 3, "nope"); }, unknown_backend},
      {"largest bins", [&] { pit_histogram(one, Values{0.5}, Table{{1.0}}, UINT64_MAX); }, "bins is too large to allocate"},
      {"unaddressable bins", [&] { pit_histogram(one, Values{0.5}, Table{{1.0}}, std::uint64_t{1} << 62); },
       "bins is too large to allocate"},
  });
  const PitHistogram h = pit_histogram(Values{0.0, 2.0}, Values{0.5}, Table{{1.0}, {1.0}}, 2);
  EXPECT_EQ(pit_histogram_json(h), R"({"edges":[0.0,0.5,1.0],"counts":[1,1]})");
}

}  // namespace
}  // namespace vantrel::prob
