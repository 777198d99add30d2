// The exact axis search's sweep against a brute-force search that routes every threshold.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "builder_test_support.hpp"
#include "vantrel/core/tree/builder/axis_candidates.hpp"
#include "vantrel/core/tree/builder/exact_sweep.hpp"
#include "vantrel/core/tree/builder/gains.hpp"

namespace vantrel::core {
namespace {

using testing::Lcg;
using testing::make_dataset;

struct SweepNode {
  Dataset dataset;
  std::vector<double> residuals;
  std::vector<double> weights;
  std::vector<RowIndex> rows;
};

// Every threshold of every allowed feature routed and scored, the first best kept on ties.
std::optional<SplitCandidate> brute_force(const TreeBuilderSettings& s, const SweepNode& node, double parent_loss,
                                          std::span<const std::size_t> path) {
  std::optional<SplitCandidate> best;
  for (std::size_t f = 0; f < node.dataset.cols(); ++f) {
    const std::size_t list[1] = {f};
    if (!interaction_allowed(s, path, list)) continue;
    std::vector<double> v;
    for (const RowIndex r : node.rows) v.push_back(node.dataset.value(r, f));
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    for (std::size_t i = 1; i < v.size(); ++i) {
      auto c = evaluate_split_candidate(s, Split::Axis{f, (v[i - 1] + v[i]) / 2.0, true}, node.dataset, node.residuals,
                                        node.weights, node.rows, parent_loss);
      if (c) keep_better_candidate(best, std::move(*c));
    }
  }
  return best;
}

std::optional<SplitCandidate> swept(const TreeBuilderSettings& s, const SweepNode& node, double parent_loss,
                                    std::span<const std::size_t> path) {
  const TreeBuilderContext context = build_tree_context(node.dataset, s.splitters);
  FitProfile profile(false);
  std::vector<RowIndex> scratch(node.rows.size());
  const SplitSearchInputs in{s, node.dataset, node.residuals, node.weights, node.rows, scratch, context, nullptr,
                             true, {}, path, nullptr, profile};
  std::optional<SplitCandidate> best;
  SplitSearchState state{in, parent_loss, best};
  axis_split_search(state);
  return best;
}

TreeBuilderSettings constrained_settings(LossConfig loss, std::size_t min_samples_leaf, std::vector<std::int8_t> monotone,
                                 std::vector<std::vector<std::size_t>> groups = {}) {
  TrainingConfig c = default_training_config();
  c.loss = loss;
  c.min_samples_leaf = min_samples_leaf;
  c.monotonic_constraints = std::move(monotone);
  c.interaction_constraints = std::move(groups);
  return tree_builder_settings(c, {SplitterKind::axis()});
}

// Small integers everywhere (feature values 0..levels-1, residuals -4..4, weights in halves): the
// sweep's closed-form losses are exact, so it must pick the brute force's split with the same gain.
// With many levels nearly every row boundary is a candidate; with few, the sides' quantiles move far
// between candidates.
SweepNode integer_node(std::size_t rows, std::size_t cols, std::uint64_t seed, bool weighted, std::size_t stride = 1,
                  std::size_t levels = 10, bool two_values = false) {
  Lcg rng(seed);
  Dataset ds = make_dataset(rows, cols, [&](std::size_t, std::size_t) {
    return std::floor(rng.uniform() * static_cast<double>(levels));
  });
  std::vector<double> residuals(rows), weights(rows, 1.0);
  for (std::size_t r = 0; r < rows; ++r) {
    const bool high = ds.value(r, 0) * 2.0 >= static_cast<double>(levels);
    residuals[r] = std::floor(rng.uniform() * 9.0) - 4.0 + (high ? 2.0 : 0.0);
    // Two values, as the pinball loss's residuals are.
    if (two_values) residuals[r] = residuals[r] > 0.0 ? 1.0 : -2.0;
    if (weighted) weights[r] = 0.5 * std::floor(rng.uniform() * 5.0);  // zero weights included
  }
  std::vector<RowIndex> node_rows;
  for (std::size_t r = 0; r < rows; r += stride) node_rows.push_back(static_cast<RowIndex>(r));
  return {std::move(ds), std::move(residuals), std::move(weights), std::move(node_rows)};
}

struct SweepCase {
  const char* name;
  LossConfig loss;
  bool weighted;
  std::vector<std::int8_t> monotone;
  std::size_t min_samples_leaf;
  std::size_t stride;  // node rows: every stride-th training row (sorts its own order when sparse)
  std::size_t levels = 10;  // distinct feature values
  std::size_t rows = 240;    // sweeps of many rows skip the blocks that cannot hold the winner
  bool two_values = false;   // every residual one of two values
};

class ExactSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(ExactSweep, PicksTheBruteForceSplitOnExactData) {
  const SweepCase& tc = GetParam();
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    const SweepNode node = integer_node(tc.rows, 3, seed, tc.weighted, tc.stride, tc.levels, tc.two_values);
    const auto s = constrained_settings(tc.loss, tc.min_samples_leaf, tc.monotone);
    const double parent = node_loss(s, node.residuals, node.weights, node.rows);
    const auto expected = brute_force(s, node, parent, {});
    const auto got = swept(s, node, parent, {});
    ASSERT_EQ(expected.has_value(), got.has_value()) << tc.name << " seed " << seed;
    if (!expected) continue;
    const auto& e = *expected->split.as<Split::Axis>();
    const auto& g = *got->split.as<Split::Axis>();
    EXPECT_EQ(g.feature, e.feature) << tc.name << " seed " << seed;
    EXPECT_EQ(g.threshold, e.threshold) << tc.name << " seed " << seed;
    EXPECT_EQ(got->gain, expected->gain) << tc.name << " seed " << seed;
    auto sorted = [](std::vector<RowIndex> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    EXPECT_EQ(sorted(got->left_rows), sorted(expected->left_rows));
    EXPECT_EQ(sorted(got->right_rows), sorted(expected->right_rows));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExactSweep,
    ::testing::Values(SweepCase{"l1", LossConfig::l1(), false, {}, 5, 1},
                      SweepCase{"l1_weighted", LossConfig::l1(), true, {}, 5, 1},
                      SweepCase{"quantile_low", LossConfig::quantile(0.25), false, {}, 3, 1},
                      SweepCase{"quantile_high_weighted", LossConfig::quantile(0.75), true, {}, 3, 1},
                      SweepCase{"huber", LossConfig::huber(1.5), false, {}, 4, 1},
                      SweepCase{"huber_weighted", LossConfig::huber(2.0), true, {}, 4, 1},
                      SweepCase{"l2_monotone", LossConfig::l2(), false, {1, -1, 0}, 4, 1},
                      SweepCase{"l2_monotone_weighted", LossConfig::l2(), true, {-1, 1, 1}, 4, 1},
                      SweepCase{"l1_monotone", LossConfig::l1(), false, {1, 1, -1}, 4, 1},
                      SweepCase{"quantile_monotone_weighted", LossConfig::quantile(0.5), true, {-1, 0, 1}, 2, 1},
                      SweepCase{"l1_sparse_node", LossConfig::l1(), false, {}, 2, 20},
                      SweepCase{"huber_node_subset", LossConfig::huber(1.0), true, {}, 3, 3},
                      SweepCase{"min_leaf_too_large", LossConfig::l1(), false, {}, 121, 1},
                      SweepCase{"l1_distinct_values", LossConfig::l1(), false, {}, 1, 1, 100000},
                      SweepCase{"quantile_distinct_weighted", LossConfig::quantile(0.1), true, {}, 1, 1, 100000},
                      SweepCase{"quantile_high_two_levels", LossConfig::quantile(0.9), true, {}, 1, 1, 2},
                      SweepCase{"l1_many_blocks", LossConfig::l1(), false, {}, 1, 1, 100000, 1500},
                      SweepCase{"quantile_many_blocks_weighted", LossConfig::quantile(0.9), true, {}, 5, 1, 100000, 1500},
                      SweepCase{"l1_monotone_many_blocks", LossConfig::l1(), true, {1, -1, 1}, 2, 1, 50, 1500},
                      SweepCase{"l2_monotone_many_blocks", LossConfig::l2(), false, {1, 0, -1}, 3, 1, 100000, 1500},
                      SweepCase{"l1_two_values", LossConfig::l1(), false, {}, 2, 1, 100000, 240, true},
                      SweepCase{"quantile_two_values_weighted", LossConfig::quantile(0.25), true, {}, 3, 1, 10, 240, true},
                      SweepCase{"quantile_monotone_two_values", LossConfig::quantile(0.75), true, {1, -1, 0}, 2, 1, 10, 240,
                                true},
                      SweepCase{"quantile_two_values_many_blocks", LossConfig::quantile(0.3), false, {}, 4, 1, 100000,
                                1500, true},
                      SweepCase{"l1_two_values_many_blocks_ties", LossConfig::l1(), false, {}, 3, 1, 40, 1500, true},
                      SweepCase{"quantile_monotone_two_values_unit", LossConfig::quantile(0.1), false, {-1, 1, 0}, 2, 1,
                                100000, 700, true}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

// Limits the sweep's vector lanes while in scope.
class LanesLimit {
 public:
  explicit LanesLimit(SweepLanes widest) : previous_(limit_sweep_lanes(widest)) {}
  ~LanesLimit() { limit_sweep_lanes(previous_); }
  LanesLimit(const LanesLimit&) = delete;
  LanesLimit& operator=(const LanesLimit&) = delete;

 private:
  SweepLanes previous_;
};

constexpr SweepLanes kAllLanes[] = {SweepLanes::Scalar, SweepLanes::Avx2, SweepLanes::Avx512};

struct Found {
  std::size_t feature;
  double threshold;
  double gain;
};

std::optional<Found> found(const std::optional<SplitCandidate>& c) {
  if (!c) return std::nullopt;
  const auto& a = *c->split.as<Split::Axis>();
  return Found{a.feature, a.threshold, c->gain};
}

// Two-valued residuals on rows of unit weight are read 64 positions at a time and scored in vector
// lanes: on every lane width the sweep picks the brute force's split, for nodes that end anywhere in a
// block, with min_samples_leaf cutting into the first and last blocks, and under monotonic constraints.
TEST(ExactSweepLanes, TwoValuedUnitRowsMatchTheBruteForceOnEveryWidth) {
  struct Shape {
    LossConfig loss;
    std::size_t min_samples_leaf;
    std::vector<std::int8_t> monotone;
  };
  const Shape shapes[] = {{LossConfig::quantile(0.1), 1, {}},
                          {LossConfig::quantile(0.9), 5, {}},
                          {LossConfig::l1(), 3, {}},
                          {LossConfig::quantile(0.5), 2, {1, -1, 0}}};
  for (const std::size_t rows : {2, 9, 64, 65, 66, 129, 300}) {
    for (const std::size_t levels : {std::size_t{7}, std::size_t{100000}}) {
      for (const Shape& shape : shapes) {
        const SweepNode node = integer_node(rows, 3, rows + levels, false, 1, levels, true);
        const auto s = constrained_settings(shape.loss, shape.min_samples_leaf, shape.monotone);
        const double parent = node_loss(s, node.residuals, node.weights, node.rows);
        const auto expected = found(brute_force(s, node, parent, {}));
        for (const SweepLanes lanes : kAllLanes) {
          const LanesLimit limit(lanes);
          const auto got = found(swept(s, node, parent, {}));
          const std::string where = "rows " + std::to_string(rows) + " levels " + std::to_string(levels) + " msl " +
                                    std::to_string(shape.min_samples_leaf) + " lanes " +
                                    std::to_string(static_cast<int>(lanes));
          ASSERT_EQ(expected.has_value(), got.has_value()) << where;
          if (!expected) continue;
          EXPECT_EQ(got->feature, expected->feature) << where;
          EXPECT_EQ(got->threshold, expected->threshold) << where;
          EXPECT_EQ(got->gain, expected->gain) << where;
        }
      }
    }
  }
}

// Neighbouring doubles and values whose sum overflows: their midpoints fall outside the values they
// separate, and those candidates are scored by routing on every lane width.
TEST(ExactSweepLanes, MidpointsOutsideTheirValuesAreRouted) {
  const double big = std::numeric_limits<double>::max();
  const double near[] = {1.0, std::nextafter(1.0, 2.0), std::nextafter(std::nextafter(1.0, 2.0), 2.0), 1.5,
                         big / 2.0, std::nextafter(big, 0.0), big};
  for (const std::size_t rows : {40, 150}) {
    // Feature 0 takes three neighbouring values, feature 1 every value above.
    SweepNode node{make_dataset(rows, 2, [&](std::size_t r, std::size_t c) { return c == 0 ? near[r % 3] : near[(r * 5) % 7]; }),
              {}, std::vector<double>(rows, 1.0), {}};
    for (std::size_t r = 0; r < rows; ++r) {
      // The rows at feature 0's largest value stand out, but its midpoint below them rounds up onto it.
      node.residuals.push_back((r % 3 == 2) != (r % 11 == 0) ? 2.0 : -1.0);
      node.rows.push_back(static_cast<RowIndex>(r));
    }
    for (const LossConfig& loss : {LossConfig::quantile(0.3), LossConfig::l1()}) {
      const auto s = constrained_settings(loss, 1, {});
      const double parent = node_loss(s, node.residuals, node.weights, node.rows);
      const auto expected = found(brute_force(s, node, parent, {}));
      ASSERT_TRUE(expected);
      for (const SweepLanes lanes : kAllLanes) {
        const LanesLimit limit(lanes);
        const auto got = found(swept(s, node, parent, {}));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->feature, expected->feature);
        EXPECT_EQ(got->threshold, expected->threshold);
        EXPECT_EQ(got->gain, expected->gain);
      }
    }
  }
}

// Continuous values and residuals like the pinball loss's (alpha and alpha - 1, which are not exact
// in binary): every lane width computes the scalar code's gains to the last bit, so the splits and
// gains are the same.
TEST(ExactSweepLanes, WidthsGiveTheScalarResultsToTheLastBit) {
  for (const double alpha : {0.1, 0.37, 0.9}) {
    for (const std::size_t rows : {1000, 2053}) {
      Lcg rng(static_cast<std::uint64_t>(alpha * 100) + rows);
      SweepNode node{make_dataset(rows, 4, [&](std::size_t, std::size_t) { return rng.uniform(); }), {},
                std::vector<double>(rows, 1.0), {}};
      for (std::size_t r = 0; r < rows; ++r) {
        const double signal = std::sin(6.0 * node.dataset.value(r, 1)) + node.dataset.value(r, 2);
        node.residuals.push_back(signal + rng.uniform() > 0.8 ? alpha : alpha - 1.0);
        node.rows.push_back(static_cast<RowIndex>(r));
      }
      const auto s = constrained_settings(LossConfig::quantile(alpha), 7, {});
      const double parent = node_loss(s, node.residuals, node.weights, node.rows);
      std::optional<Found> scalar;
      {
        const LanesLimit limit(SweepLanes::Scalar);
        scalar = found(swept(s, node, parent, {}));
      }
      ASSERT_TRUE(scalar);
      for (const SweepLanes lanes : {SweepLanes::Avx2, SweepLanes::Avx512}) {
        const LanesLimit limit(lanes);
        const auto got = found(swept(s, node, parent, {}));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->feature, scalar->feature);
        EXPECT_EQ(got->threshold, scalar->threshold);
        EXPECT_EQ(got->gain, scalar->gain);
      }
    }
  }
}

// Every residual equal, or every feature value equal: nothing to split, or every split ties and
// the first threshold of the first feature is kept.
TEST(ExactSweepTies, AllTiedCandidatesKeepTheFirst) {
  const auto s = constrained_settings(LossConfig::l1(), 1, {});
  SweepNode node{make_dataset(8, 2, [](std::size_t r, std::size_t c) { return c == 0 ? 1.0 : static_cast<double>(r); }),
            std::vector<double>(8, 3.0), std::vector<double>(8, 1.0), {0, 1, 2, 3, 4, 5, 6, 7}};
  const double parent = node_loss(s, node.residuals, node.weights, node.rows);
  const auto got = swept(s, node, parent, {});
  ASSERT_TRUE(got);
  const auto& a = *got->split.as<Split::Axis>();
  EXPECT_EQ(a.feature, 1u);  // feature 0 holds one value
  EXPECT_EQ(a.threshold, 0.5);
  EXPECT_EQ(got->gain, 0.0);
}

// Interaction constraints: only the features of a group containing the path are searched.
TEST(ExactSweepTies, InteractionConstraintsLimitTheFeatures) {
  const auto s = constrained_settings(LossConfig::quantile(0.3), 3, {}, {{0, 2}, {1}});
  const SweepNode node = integer_node(200, 3, 11, true);
  const double parent = node_loss(s, node.residuals, node.weights, node.rows);
  for (const std::vector<std::size_t>& path : {std::vector<std::size_t>{}, {0}, {1}, {2}}) {
    const auto expected = brute_force(s, node, parent, path);
    const auto got = swept(s, node, parent, path);
    ASSERT_EQ(expected.has_value(), got.has_value());
    if (!expected) continue;
    EXPECT_EQ(got->split.as<Split::Axis>()->feature, expected->split.as<Split::Axis>()->feature);
    EXPECT_EQ(got->split.as<Split::Axis>()->threshold, expected->split.as<Split::Axis>()->threshold);
    EXPECT_EQ(got->gain, expected->gain);
  }
}

// Continuous residuals far from zero and uneven weights: the sweep's winner scores, by routing,
// within rounding of the brute force's best gain.
TEST(ExactSweepTies, ContinuousDataStaysWithinRounding) {
  for (const LossConfig& loss : {LossConfig::l1(), LossConfig::quantile(0.1), LossConfig::quantile(0.9),
                                 LossConfig::huber(0.3), LossConfig::l2()}) {
    Lcg rng(5);
    const std::size_t n = 300;
    SweepNode node{make_dataset(n, 2, [&](std::size_t, std::size_t) { return rng.uniform(); }), {}, {}, {}};
    for (std::size_t r = 0; r < n; ++r) {
      node.residuals.push_back(1e4 + std::sin(7.0 * node.dataset.value(r, 0)) + 0.3 * rng.uniform());
      node.weights.push_back(0.1 + rng.uniform());
      node.rows.push_back(static_cast<RowIndex>(r));
    }
    const auto s = constrained_settings(loss, 10, {1, 0});
    const double parent = node_loss(s, node.residuals, node.weights, node.rows);
    const auto expected = brute_force(s, node, parent, {});
    const auto got = swept(s, node, parent, {});
    ASSERT_TRUE(expected);
    ASSERT_TRUE(got);
    EXPECT_NEAR(got->gain, expected->gain, 1e-9 * std::max(1.0, std::fabs(parent)));
  }
}

// The histogram splitter under the same losses sweeps with the per-fit cut points as thresholds.
TEST(ExactSweepTies, HistogramCutPointsMatchTheBruteForce) {
  for (const LossConfig& loss : {LossConfig::l1(), LossConfig::quantile(0.8), LossConfig::huber(1.0)}) {
    for (const bool weighted : {false, true}) {
      const SweepNode node = integer_node(300, 3, 21, weighted);
      TrainingConfig c = default_training_config();
      c.loss = loss;
      c.min_samples_leaf = 4;
      c.monotonic_constraints = {0, 1, 0};
      const auto s = tree_builder_settings(c, {SplitterKind::axis_histogram(4)});
      const TreeBuilderContext context = build_tree_context(node.dataset, s.splitters);
      const double parent = node_loss(s, node.residuals, node.weights, node.rows);
      std::optional<SplitCandidate> expected;
      for (std::size_t f = 0; f < 3; ++f) {
        ASSERT_TRUE(context.feature_bins[f]);
        for (const double t : context.feature_bins[f]->cut_points) {
          auto cand = evaluate_split_candidate(s, Split::Axis{f, t, true}, node.dataset, node.residuals, node.weights,
                                               node.rows, parent);
          if (cand) keep_better_candidate(expected, std::move(*cand));
        }
      }
      FitProfile profile(false);
      std::vector<RowIndex> scratch(node.rows.size());
      const SplitSearchInputs in{s, node.dataset, node.residuals, node.weights, node.rows, scratch, context, nullptr,
                                 true, {}, {}, nullptr, profile};
      std::optional<SplitCandidate> got;
      SplitSearchState state{in, parent, got};
      histogram_split_search(state, 4);
      ASSERT_EQ(expected.has_value(), got.has_value());
      if (!expected) continue;
      EXPECT_EQ(got->split.as<Split::Axis>()->feature, expected->split.as<Split::Axis>()->feature);
      EXPECT_EQ(got->split.as<Split::Axis>()->threshold, expected->split.as<Split::Axis>()->threshold);
      EXPECT_EQ(got->gain, expected->gain);
    }
  }
}

}  // namespace
}  // namespace vantrel::core
