#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "test_panels.hpp"
#include "vantrel/geo_st/graph_transformer/training/environment_split.hpp"

namespace vantrel::geo_st {
namespace {

using testing::Rows;
using Split = std::vector<std::uint64_t>;

// Rows of `periods` whole periods whose phase p holds phase_values[p] for every period.
Rows periodic_rows(const Rows& phase_values, std::size_t periods) {
  Rows rows;
  for (std::size_t k = 0; k < periods; ++k) rows.insert(rows.end(), phase_values.begin(), phase_values.end());
  return rows;
}

TEST(GraphonEnvironments, WorkedExamples) {
  const Rows up = {{1.0, 2.0, 3.0}};
  const Rows down = {{3.0, 2.0, 1.0}};
  struct Case {
    const char* name;
    Rows phase_values;
    std::uint64_t experts;
    Split expected;
  };
  const std::vector<Case> cases = {
      {"two rankings", {{1, 2, 3}, {1, 2, 3}, {3, 2, 1}, {3, 2, 1}}, 2, {0, 0, 1, 1}},
      {"one expert", {{1, 2, 3}, {3, 2, 1}, {1, 2, 3}}, 1, {0, 0, 0}},
      {"no expert", {{1, 2, 3}, {3, 2, 1}, {1, 2, 3}}, 0, {0, 0, 0}},
      {"one phase", {{1, 2, 3}}, 4, {0}},
      {"experts beyond the phases", {{1, 2, 3}, {3, 2, 1}, {2, 3, 1}}, 7, {0, 1, 2}},
      {"one node ties everything", {{1}, {5}, {2}}, 2, {0, 1, 1}},
      {"NaN ranked by its sign", {{std::nan(""), 1, 2}, {-std::nan(""), 1, 2}, {-std::nan(""), 1, 2}}, 2, {0, 1, 1}},
  };
  for (const Case& c : cases) {
    const Rows rows = periodic_rows(c.phase_values, 3);
    EXPECT_EQ(divide_graphon_environments(rows, rows.size(), c.phase_values.size(), c.experts), c.expected) << c.name;
  }
  // Partial periods count the phases they reach.
  Rows rows = periodic_rows({{1, 2, 3}, {1, 2, 3}, {3, 2, 1}, {3, 2, 1}}, 2);
  rows.push_back({9, 0, 0});
  EXPECT_EQ(divide_graphon_environments(rows, rows.size(), 4, 2), (Split{0, 0, 1, 1}));
}

TEST(GraphonEnvironments, Refusals) {
  const Rows rows(5, std::vector<double>{1.0, 2.0});
  EXPECT_EQ(testing::refusal([&] { divide_graphon_environments(rows, 5, 6, 2); }),
            "invalid graph temporal frame: spatial-shift graph division requires at least one complete period (6 "
            "observations)");
  EXPECT_EQ(testing::refusal([&] { divide_graphon_environments({}, 0, 0, 2); }),
            "invalid graph temporal frame: graph division requires observations");
  EXPECT_EQ(divide_graphon_environments(rows, 5, 5, 2).size(), 5u);
}

// Kendall's tau by merge counting equals the count over all pairs.
TEST(GraphonEnvironments, MergeCountingEqualsPairCounting) {
  testing::Noise noise(31);
  for (std::size_t n : {0u, 1u, 2u, 3u, 7u, 64u, 129u}) {
    for (int trial = 0; trial < 5; ++trial) {
      std::vector<std::uint64_t> a(n), b(n);
      std::iota(a.begin(), a.end(), 0);
      std::iota(b.begin(), b.end(), 0);
      for (std::size_t k = n; k-- > 1;) {
        std::swap(a[k], a[static_cast<std::size_t>((noise.next() + 1.0) * 0.5 * double(k + 1)) % (k + 1)]);
        std::swap(b[k], b[static_cast<std::size_t>((noise.next() + 1.0) * 0.5 * double(k + 1)) % (k + 1)]);
      }
      std::int64_t concordant = 0, discordant = 0;
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
          ((a[i] < a[j]) == (b[i] < b[j]) ? concordant : discordant) += 1;
        }
      }
      const double expected =
          n < 2 ? 0.0 : double(concordant - discordant) / double(static_cast<std::int64_t>(n * (n - 1) / 2));
      EXPECT_EQ(kendall_agreement(a, b), expected) << n;
    }
  }
}

}  // namespace
}  // namespace vantrel::geo_st
