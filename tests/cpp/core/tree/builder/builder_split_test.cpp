#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "builder_test_support.hpp"
#include "vantrel/core/tree/builder/axis_candidates.hpp"
#include "vantrel/core/tree/builder/build.hpp"
#include "vantrel/core/tree/builder/gains.hpp"
#include "vantrel/core/tree/builder/leaf_constraints.hpp"
#include "vantrel/core/tree/routing.hpp"

namespace vantrel::core {
namespace {

using testing::make_dataset;
using testing::make_regression;

TreeBuilderSettings settings_with(LossConfig loss = LossConfig::l2()) {
  TrainingConfig c = default_training_config();
  c.loss = loss;
  return tree_builder_settings(c, {SplitterKind::axis()});
}

TEST(BuilderSplit, CandidateComparisonRule) {
  const Split axis = Split::Axis{0, 1.0, true};
  const Split diag = Split::Diagonal2D{0, 1, 1.0, 1.0, 0.0, true};
  const Split gauss = Split::Gaussian2D{0, 1, 0.0, 0.0, 1.0, true};
  const Split wide = Split::PeriodicInterval{0, 24.0, 3.0, 8.0, true};
  const Split narrow = Split::PeriodicInterval{0, 24.0, 22.0, 2.0, true};
  const struct {
    const Split* candidate;
    double gain;
    const Split* best;
    double best_gain;
    bool wins;
  } cases[] = {
      {&axis, 1.0, nullptr, 0.0, true},
      {&diag, 10.5, &axis, 10.0, false},   // a two-coordinate split needs 10 % more
      {&diag, 11.01, &axis, 10.0, true},
      {&gauss, 1.05, &axis, 1.0, false},
      {&gauss, 1.11, &axis, 1.0, true},
      {&axis, 10.0 + 2e-12, &diag, 10.0, true},
      {&axis, 10.0 + 5e-13, &axis, 10.0, false},  // ties within 1e-12 keep the earlier
      {&gauss, 1.0 + 2e-12, &diag, 1.0, true},
      {&narrow, 5.0, &wide, 5.0, true},   // equal gains: the narrower interval wins
      {&wide, 5.0, &narrow, 5.0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(candidate_beats(*c.candidate, c.gain, c.best, c.best_gain), c.wins) << c.gain << " vs " << c.best_gain;
  }
  EXPECT_EQ(periodic_interval_width(*narrow.as<Split::PeriodicInterval>()), 4.0);
}

TEST(BuilderSplit, LeafValuesAndNodeLosses) {
  const std::vector<double> r{1, 2, 3};
  const std::vector<double> w{1, 1, 1};
  const std::vector<RowIndex> rows{0, 1, 2};
  TreeBuilderSettings s = settings_with();
  s.constant_lambda_l2 = 1.0;
  EXPECT_EQ(constant_leaf_value(s, r, w, rows, std::nullopt), 1.5);
  EXPECT_EQ(node_loss(s, r, w, rows), 2.0);
  s.constant_lambda_l2 = -5.0;  // a negative penalty acts as 0
  EXPECT_EQ(constant_leaf_value(s, r, w, rows, std::nullopt), 2.0);
  // L1 ignores rows without weight.
  const TreeBuilderSettings l1 = settings_with(LossConfig::l1());
  EXPECT_EQ(constant_leaf_value(l1, std::vector<double>{1, 100, 3}, std::vector<double>{1, 0, 1}, rows, std::nullopt), 1.0);
  EXPECT_EQ(node_loss(l1, r, w, rows), 2.0);
  EXPECT_EQ(constant_leaf_value(settings_with(), r, w, {}, std::nullopt), 0.0);
}

TEST(BuilderSplit, InteractionConstraintTable) {
  TreeBuilderSettings s = settings_with();
  s.interaction_constraints = {{0, 1}, {2}};
  const struct {
    std::vector<std::size_t> path, candidate;
    bool allowed;
  } cases[] = {{{}, {2}, true}, {{0}, {2}, false}, {{0}, {1}, true}, {{}, {0, 1}, true}, {{1}, {3}, false}, {{2, 2}, {2}, true}};
  for (const auto& c : cases) EXPECT_EQ(interaction_allowed(s, c.path, c.candidate), c.allowed);
  s.interaction_constraints.clear();
  EXPECT_TRUE(interaction_allowed(s, std::vector<std::size_t>{0}, std::vector<std::size_t>{7}));
  // Children's paths: the split's features joined in, sparse list features after the dense ones.
  EXPECT_EQ(child_path(std::vector<std::size_t>{2, 5}, Split::Diagonal2D{7, 2, 1, 1, 0, true}, 10),
            (std::vector<std::size_t>{2, 5, 7}));
  EXPECT_EQ(child_path({}, Split::SparseListContainsAny{1, {3}, false}, 10), std::vector<std::size_t>{11});
  EXPECT_EQ(child_path({}, make_fuzzy(Split::Axis{4, 0.0, true}, 1.0, FuzzyKernel::Linear), 10), std::vector<std::size_t>{4});
}

TEST(BuilderSplit, CandidateEvaluation) {
  const Dataset ds = make_dataset(40, 1, [](std::size_t r, std::size_t) { return double(r); });
  std::vector<double> res(40), w(40, 1.0);
  for (std::size_t i = 0; i < 40; ++i) res[i] = i < 19 ? 5.0 : 1.0;
  std::vector<RowIndex> rows(40);
  std::iota(rows.begin(), rows.end(), RowIndex{0});
  TreeBuilderSettings s = settings_with();
  s.min_samples_leaf = 20;
  const double parent = node_loss(s, res, w, rows);
  // 19 rows left: never a candidate, whatever its gain.
  EXPECT_FALSE(evaluate_split_candidate(s, Split::Axis{0, 18.5, true}, ds, res, w, rows, parent));
  s.min_samples_leaf = 1;
  auto c = evaluate_split_candidate(s, Split::Axis{0, 18.5, true}, ds, res, w, rows, parent);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->gain, parent, 1e-9);
  EXPECT_EQ(c->left_rows.size(), 19u);
  // An increasing constraint refuses a split whose left value exceeds the right one.
  s.monotonic_constraints = {1};
  EXPECT_FALSE(evaluate_split_candidate(s, Split::Axis{0, 18.5, true}, ds, res, w, rows, parent));
  s.monotonic_constraints = {-1};
  EXPECT_TRUE(evaluate_split_candidate(s, Split::Axis{0, 18.5, true}, ds, res, w, rows, parent));
  // Soft routing wraps the split, shares boundary rows and skips the monotonic test.
  s.monotonic_constraints = {1};
  s.fuzzy = true;
  s.fuzzy_bandwidth = 2.0;
  c = evaluate_split_candidate(s, Split::Axis{0, 18.5, true}, ds, res, w, rows, parent);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->split.is<Split::Fuzzy>());
  EXPECT_GT(c->left_rows.size() + c->right_rows.size(), 40u);
  ASSERT_TRUE(c->left_weights.has_value());
  EXPECT_NEAR((*c->left_weights)[18] + (*c->right_weights)[18], 1.0, 1e-12);
  // Bandwidth 0 keeps the raw split.
  s.fuzzy_bandwidth = 0.0;
  s.monotonic_constraints.clear();
  c = evaluate_split_candidate(s, Split::Axis{0, 18.5, true}, ds, res, w, rows, parent);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->split.is<Split::Axis>());
}

TEST(BuilderSplit, LeafConstruction) {
  const Dataset ds = make_dataset(2, 1, [](std::size_t r, std::size_t) { return double(r); });
  const std::vector<double> r{1, 3}, w{1, 1};
  const std::vector<RowIndex> rows{0, 1};
  TreeBuilderSettings s = settings_with();
  auto leaf = [&](const TreeBuilderSettings& st, double lo, double hi, std::span<const double> res,
                  std::span<const double> wt) {
    return *build_leaf_node(st, ds, res, wt, rows, lo, hi, std::nullopt, {}).as<Node::Leaf>();
  };
  Node::Leaf a = leaf(s, -INFINITY, INFINITY, r, w);
  EXPECT_EQ(a.value, 2.0);
  EXPECT_EQ(a.sample_weight_sum, 2.0);
  EXPECT_EQ(a.training_loss, 2.0);
  s.constant_lambda_l2 = 2.0;
  a = leaf(s, -INFINITY, INFINITY, r, w);
  EXPECT_EQ(a.value, 1.0);
  EXPECT_EQ(a.training_loss, 2.0);  // the closed form ignores the penalty
  s.constant_lambda_l2 = 0.0;
  a = leaf(s, 2.5, INFINITY, r, w);
  EXPECT_EQ(a.value, 2.5);
  EXPECT_EQ(a.training_loss, 2.5);  // clamped: summed row by row
  const std::vector<double> r3{3, 3}, w2{2, 0};
  a = leaf(settings_with(LossConfig::huber(1.0)), -INFINITY, 0.0, r3, w2);
  EXPECT_EQ(a.value, 0.0);
  EXPECT_EQ(a.training_loss, 5.0);
  EXPECT_THROW(build_leaf_node(s, ds, r, w, rows, 1.0, 0.0, std::nullopt, {}), std::logic_error);
  // Linear leaves that cannot be fitted fall back to the constant leaf.
  s.leaf_predictor = LeafPredictorKind::Linear;
  s.linear_lambda_l2 = -1.0;
  EXPECT_TRUE(build_leaf_node(s, ds, r, w, rows, -INFINITY, INFINITY, std::nullopt, {}).is<Node::Leaf>());
  s.linear_lambda_l2 = 0.0;
  s.linear_leaf_features = {5};
  EXPECT_TRUE(build_leaf_node(s, ds, r, w, rows, -INFINITY, INFINITY, std::nullopt, {}).is<Node::Leaf>());
}

TEST(BuilderSplit, MonotonicChildBounds) {
  const std::vector<double> res{1, 1, 3, 3};
  const std::vector<double> w{1, 1, 1, 1};
  const std::vector<RowIndex> left{0, 1}, right{2, 3};
  TreeBuilderSettings s = settings_with();
  s.monotonic_constraints = {1, -1};
  SplitCandidate c;
  c.split = Split::Axis{0, 0.5, true};
  auto b = child_bounds(s, c, res, w, left, right, -INFINITY, INFINITY);
  EXPECT_EQ(b.left_upper, 2.0);
  EXPECT_EQ(b.right_lower, 2.0);
  EXPECT_EQ(b.left_lower, -INFINITY);
  c.split = Split::Axis{1, 0.5, true};
  b = child_bounds(s, c, res, w, left, right, -INFINITY, INFINITY);
  EXPECT_EQ(b.left_lower, 2.0);
  EXPECT_EQ(b.right_upper, 2.0);
  const std::vector<double> five{5, 5, 5, 5};
  c.split = Split::Axis{0, 0.5, true};
  b = child_bounds(s, c, five, w, left, right, 0.0, 1.0);
  EXPECT_EQ(b.left_upper, 1.0);  // the midpoint is clamped into the node's bounds
  c.split = Split::Diagonal2D{0, 1, 1, 1, 0, true};
  b = child_bounds(s, c, res, w, left, right, -INFINITY, INFINITY);
  EXPECT_EQ(b.left_upper, INFINITY);
}

// Exact and histogram searches agree where every feature has fewer distinct values than bins: the
// cut points are then the exact search's midpoints.
TEST(BuilderSplit, HistogramAndExactSearchesAgree) {
  auto data = make_regression(3000, 5, 41, 1);  // values on a 0.1 grid: at most 11 distinct
  std::vector<double> w(3000, 1.0);
  TrainingConfig config = default_training_config();
  config.max_depth = 5;
  config.min_samples_leaf = 10;
  const auto exact = tree_builder_settings(config, {SplitterKind::axis()});
  const auto hist = tree_builder_settings(config, {SplitterKind::axis_histogram(64)});
  const auto ctx_exact = build_tree_context(data.dataset, exact.splitters);
  const auto ctx_hist = build_tree_context(data.dataset, hist.splitters);
  const Node a = fit_tree(exact, data.dataset, data.y, w, ctx_exact);
  const auto [b, values] = fit_tree_with_row_values(hist, data.dataset, data.y, w, ctx_hist);
  std::function<void(const Node&, const Node&)> same = [&](const Node& x, const Node& y) {
    ASSERT_EQ(x.form.index(), y.form.index());
    if (const auto* bx = x.as<Node::Branch>()) {
      const auto* by = y.as<Node::Branch>();
      EXPECT_EQ(bx->split, by->split);
      EXPECT_NEAR(bx->gain, by->gain, 1e-8);
      EXPECT_NEAR(bx->sample_weight_sum, by->sample_weight_sum, 1e-9);
      same(*bx->left, *by->left);
      same(*bx->right, *by->right);
    } else {
      EXPECT_NEAR(x.as<Node::Leaf>()->value, y.as<Node::Leaf>()->value, 1e-9);
    }
  };
  same(a, b);
  // The collected row values are the leaf values of each row (including the prebuilt last level).
  for (std::size_t r = 0; r < 3000; ++r) EXPECT_EQ(values[r], evaluate_node_dataset(b, data.dataset, r));
}

TEST(BuilderSplit, GrowthLimits) {
  auto data = make_regression(200, 2, 3);
  std::vector<double> w(200, 1.0);
  TrainingConfig config = default_training_config();
  config.max_depth = 0;
  auto s = tree_builder_settings(config, {SplitterKind::axis()});
  auto ctx = build_tree_context(data.dataset, s.splitters);
  EXPECT_TRUE(fit_tree(s, data.dataset, data.y, w, ctx).is<Node::Leaf>());
  // Fewer than 2 x min_samples_leaf rows: no search at all.
  config.max_depth = 3;
  config.min_samples_leaf = 101;
  s = tree_builder_settings(config, {SplitterKind::axis()});
  EXPECT_TRUE(fit_tree(s, data.dataset, data.y, w, ctx).is<Node::Leaf>());
  // A gain equal to min_gain splits; one just above the best gain gives a leaf.
  config.min_samples_leaf = 1;
  config.max_depth = 1;
  s = tree_builder_settings(config, {SplitterKind::axis()});
  const Node first = fit_tree(s, data.dataset, data.y, w, ctx);
  ASSERT_TRUE(first.is<Node::Branch>());
  s.min_gain = first.as<Node::Branch>()->gain;
  EXPECT_TRUE(fit_tree(s, data.dataset, data.y, w, ctx).is<Node::Branch>());
  s.min_gain = std::nextafter(s.min_gain, INFINITY);
  EXPECT_TRUE(fit_tree(s, data.dataset, data.y, w, ctx).is<Node::Leaf>());
  // A threshold halfway between two distinct values.
  const Dataset two = make_dataset(40, 1, [](std::size_t r, std::size_t) { return r < 20 ? 1.0 : 3.0; });
  std::vector<double> y(40), w40(40, 1.0);
  for (std::size_t i = 0; i < 40; ++i) y[i] = i < 20 ? 0.0 : 1.0;
  for (const auto& kind : {SplitterKind::axis(), SplitterKind::axis_histogram(16)}) {
    auto st = tree_builder_settings(config, {kind});
    auto cx = build_tree_context(two, st.splitters);
    const Node t = fit_tree(st, two, y, w40, cx);
    ASSERT_TRUE(t.is<Node::Branch>());
    EXPECT_EQ(t.as<Node::Branch>()->split, Split(Split::Axis{0, 2.0, true}));
  }
}

TEST(BuilderSplit, FuzzyHistogramSplitsStayCrisp) {
  auto data = make_regression(500, 2, 8);
  std::vector<double> w(500, 1.0);
  TrainingConfig config = default_training_config();
  config.fuzzy = true;
  config.fuzzy_bandwidth = 0.2;
  auto hist = tree_builder_settings(config, {SplitterKind::axis_histogram(32)});
  auto ctx = build_tree_context(data.dataset, hist.splitters);
  const Node t = fit_tree(hist, data.dataset, data.y, w, ctx);
  ASSERT_TRUE(t.is<Node::Branch>());
  EXPECT_TRUE(t.as<Node::Branch>()->split.is<Split::Axis>());
  auto axis = tree_builder_settings(config, {SplitterKind::axis()});
  auto ctx2 = build_tree_context(data.dataset, axis.splitters);
  const Node f = fit_tree(axis, data.dataset, data.y, w, ctx2);
  ASSERT_TRUE(f.is<Node::Branch>());
  EXPECT_TRUE(f.as<Node::Branch>()->split.is<Split::Fuzzy>());
}

TEST(BuilderSplit, NodeLocalHistogramForOtherBinCounts) {
  // The context is binned with 32 bins; a second splitter with 256 bins bins each node itself.
  auto data = make_regression(400, 2, 19);
  std::vector<double> w(400, 1.0);
  TrainingConfig config = default_training_config();
  config.min_samples_leaf = 5;
  auto s = tree_builder_settings(config, {SplitterKind::axis_histogram(256)});
  const auto ctx = build_tree_context(data.dataset, std::vector<SplitterKind>{SplitterKind::axis_histogram(32)});
  const Node t = fit_tree(s, data.dataset, data.y, w, ctx);
  ASSERT_TRUE(t.is<Node::Branch>());
  const auto* a = t.as<Node::Branch>()->split.as<Split::Axis>();
  ASSERT_NE(a, nullptr);
  // Equal-width node bins: the threshold is lo + k / scale for some k.
  double lo = INFINITY, hi = -INFINITY;
  for (std::size_t r = 0; r < 400; ++r) {
    lo = std::min(lo, data.dataset.value(r, a->feature));
    hi = std::max(hi, data.dataset.value(r, a->feature));
  }
  const double scale = 256.0 / (hi - lo);
  bool on_grid = false;
  for (int k = 1; k < 256; ++k) on_grid |= (a->threshold == lo + k / scale);
  EXPECT_TRUE(on_grid);
}

TEST(BuilderSplit, CoordinateFeaturesAndDiagonalDirections) {
  const Dataset three = make_dataset(2, 3, [](std::size_t r, std::size_t c) { return double(r + c); });
  EXPECT_EQ(coordinate_features(three), (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(coordinate_features(make_dataset(2, 1, [](std::size_t, std::size_t) { return 1.0; })).empty());
  FeatureSchema spatial{{"a", "b", "c"}, {FeatureKind::numeric(), FeatureKind::spatial(), FeatureKind::spatial()}};
  EXPECT_EQ(coordinate_features(attach_feature_schema(three, spatial)), (std::vector<std::size_t>{1, 2}));
  FeatureSchema mixed{{"a", "b", "c"}, {FeatureKind::numeric(), FeatureKind::categorical(), FeatureKind::numeric()}};
  EXPECT_EQ(coordinate_features(attach_feature_schema(three, mixed)), (std::vector<std::size_t>{0, 2}));

  const std::vector<std::size_t> coords{0, 1, 2};
  const std::pair<double, double> dirs[3] = {{1, 1}, {1, -1}, {-1, 1}};
  const auto from0 = expand_diagonal_directions(coords, dirs, 0);
  ASSERT_EQ(from0.size(), 6u);
  EXPECT_EQ(from0[0].y_feature, 1u);
  EXPECT_EQ(from0[5].y_feature, 2u);
  EXPECT_EQ(from0[5].direction_index, 2u);
  EXPECT_EQ(from0[4].normal_y, -1.0);
  EXPECT_TRUE(expand_diagonal_directions(coords, dirs, 2).empty());
}

}  // namespace
}  // namespace vantrel::core
