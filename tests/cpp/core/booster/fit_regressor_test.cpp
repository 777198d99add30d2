#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include <tbb/task_arena.h>

#include "builder_test_support.hpp"
#include "vantrel/core/booster/backend.hpp"
#include "vantrel/core/booster/fit.hpp"
#include "vantrel/core/booster/predict.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/tree/routing.hpp"

namespace vantrel::core {
namespace {

using testing::make_dataset;
using testing::make_regression;

BoostedRegressor regressor(const TrainingConfig& config) {
  return BoostedRegressor{config, default_backend_selection()};
}

using testing::weighted_rmse;

TEST(FitRegressor, AutoSplitterResolutionAtTheRowThreshold) {
  const struct {
    std::size_t rows;
    std::vector<SplitterKind> configured;
    LossConfig loss;
    std::vector<SplitterKind> resolved;
  } cases[] = {
      {2047, {SplitterKind::auto_()}, LossConfig::l2(), {SplitterKind::axis()}},
      {2048, {SplitterKind::auto_()}, LossConfig::l2(), {SplitterKind::axis_histogram(512)}},
      {2048, {SplitterKind::auto_()}, LossConfig::log_l2(1.0), {SplitterKind::axis_histogram(512)}},
      {2048, {SplitterKind::auto_()}, LossConfig::huber(1.0), {SplitterKind::axis()}},
      {2048, {}, LossConfig::l2(), {SplitterKind::axis_histogram(512)}},
      {2047, {}, LossConfig::l2(), {SplitterKind::axis()}},
      {2048, {SplitterKind::auto_(), SplitterKind::sparse_set()}, LossConfig::l2(),
       {SplitterKind::axis_histogram(512), SplitterKind::sparse_set()}},
  };
  for (const auto& c : cases) {
    auto data = make_regression(c.rows, 3, 7);
    for (double& v : data.y) v = std::fabs(v);  // valid log targets
    TrainingConfig config = default_training_config();
    config.n_estimators = 1;
    config.splitters = c.configured;
    config.loss = c.loss;
    const Model m = fit_regressor(regressor(config), data.dataset, data.y);
    ASSERT_TRUE(m.training_config.has_value());
    EXPECT_EQ(m.training_config->splitters, c.resolved) << c.rows;
    EXPECT_EQ(resolve_splitters(config, c.rows), c.resolved);
  }
  // Anything that needs the exact forms keeps Auto on the exact axis search.
  TrainingConfig mono = default_training_config();
  mono.monotonic_constraints = {1, 0, 0};
  EXPECT_EQ(resolve_splitters(mono, 5000), std::vector<SplitterKind>{SplitterKind::axis()});
  TrainingConfig fuzzy = default_training_config();
  fuzzy.fuzzy = true;
  EXPECT_EQ(resolve_splitters(fuzzy, 5000), std::vector<SplitterKind>{SplitterKind::axis()});
  TrainingConfig linear = default_training_config();
  linear.leaf_predictor = LeafPredictorKind::Linear;
  EXPECT_EQ(resolve_splitters(linear, 5000), std::vector<SplitterKind>{SplitterKind::axis()});
}

TEST(FitRegressor, ZeroTreeModelsAndWeightedInitialPrediction) {
  const Dataset ds = make_dataset(4, 1, [](std::size_t r, std::size_t) { return double(r); });
  const std::vector<double> y{1, 2, 3, 10};
  const std::vector<double> w{1, 1, 1, 3};
  const double weighted_mean = (1 + 2 + 3 + 30) / 6.0;
  for (int variant = 0; variant < 2; ++variant) {
    TrainingConfig config = default_training_config();
    if (variant == 0) config.n_estimators = 0; else config.max_depth = 0;
    const Model m = fit_regressor(regressor(config), ds, y, std::span<const double>(w));
    EXPECT_TRUE(m.trees.empty());
    EXPECT_TRUE(m.training_history.empty());
    EXPECT_DOUBLE_EQ(m.init_prediction, weighted_mean);
    EXPECT_EQ(m.feature_count, 1u);
    ASSERT_TRUE(m.feature_schema.has_value());
    EXPECT_EQ(m.feature_schema->names, std::vector<std::string>{"feature_0"});
    ASSERT_TRUE(m.metadata.has_value());
    EXPECT_EQ(m.metadata->library_name, "vantrel-core");
    for (const double p : predict_regressor_cpu(m, ds)) EXPECT_DOUBLE_EQ(p, weighted_mean);
  }
  // Other losses start from their own weighted statistic.
  TrainingConfig l1 = default_training_config();
  l1.loss = LossConfig::l1();
  l1.n_estimators = 0;
  EXPECT_EQ(fit_regressor(regressor(l1), ds, y, std::span<const double>(w)).init_prediction, 3.0);
  TrainingConfig q = default_training_config();
  q.loss = LossConfig::quantile(0.9);
  q.n_estimators = 0;
  EXPECT_EQ(fit_regressor(regressor(q), ds, y, std::span<const double>(w)).init_prediction, 10.0);
}

TEST(FitRegressor, LogTargetsAndAllZeroWeights) {
  const Dataset ds = make_dataset(40, 1, [](std::size_t r, std::size_t) { return double(r); });
  std::vector<double> y(40);
  for (std::size_t i = 0; i < 40; ++i) y[i] = i < 20 ? 0.0 : std::exp(1.0) - 1.0;
  TrainingConfig config = default_training_config();
  config.loss = LossConfig::log_l2(1.0);
  config.n_estimators = 3;
  config.min_samples_leaf = 5;
  const Model m = fit_regressor(regressor(config), ds, y);
  EXPECT_EQ(m.prediction_transform, PredictionTransform::Expm1);
  EXPECT_NEAR(m.init_prediction, 0.5, 1e-12);
  const auto pred = predict_regressor_cpu(m, ds);
  EXPECT_LT(pred[0], pred[39]);

  TrainingConfig l2 = default_training_config();
  l2.n_estimators = 3;
  l2.min_samples_leaf = 5;
  const std::vector<double> zero(40, 0.0);
  const Model z = fit_regressor(regressor(l2), ds, y, std::span<const double>(zero));
  ASSERT_EQ(z.training_history.size(), 3u);
  for (const auto& h : z.training_history) {
    EXPECT_EQ(h.name, "train/rmse");
    EXPECT_EQ(h.value, 0.0);
  }
  EXPECT_EQ(z.training_history[2].iteration, 3u);
}

// The history's last rmse is computed from the fit's own running predictions; every prediction path
// must reproduce those predictions.
TEST(FitRegressor, PredictionPathsReproduceTheFitsPredictions) {
  const struct {
    std::size_t rows;
    std::vector<SplitterKind> splitters;
    LossConfig loss;
  } cases[] = {
      {600, {SplitterKind::axis()}, LossConfig::l2()},
      {3000, {SplitterKind::auto_()}, LossConfig::l2()},
      {800, {SplitterKind::axis_histogram(16)}, LossConfig::l2()},
      {500, {SplitterKind::axis()}, LossConfig::huber(0.5)},
      {500, {SplitterKind::axis()}, LossConfig::quantile(0.3)},
      {500, {SplitterKind::axis_histogram(32)}, LossConfig::l1()},
  };
  for (const auto& c : cases) {
    auto data = make_regression(c.rows, 4, 11);
    std::vector<double> w(c.rows);
    testing::Lcg rng(3);
    for (double& x : w) x = 0.5 + rng.uniform();
    TrainingConfig config = default_training_config();
    config.n_estimators = 15;
    config.learning_rate = 0.3;
    config.splitters = c.splitters;
    config.loss = c.loss;
    const Model m = fit_regressor(regressor(config), data.dataset, data.y, std::span<const double>(w));
    ASSERT_EQ(m.trees.size(), 15u);
    const auto cpu = predict_regressor_cpu(m, data.dataset);
    EXPECT_NEAR(weighted_rmse(cpu, data.y, w), m.training_history.back().value, 1e-9);
    // A later round fits no worse than the first under the squared-error losses.
    if (c.loss.is_squared_error()) {
      EXPECT_LT(m.training_history.back().value, m.training_history.front().value);
    }
    const auto additive = predict_regressor_additive(m, data.dataset);
    const auto flat = compile_flat_trees(m);
    ASSERT_TRUE(flat.has_value());
    for (std::size_t r = 0; r < c.rows; ++r) {
      EXPECT_EQ(predict_model_row(m, data.dataset, r), cpu[r]);
      double s = 0.0;
      for (std::size_t k = 1; k < additive[r].size(); ++k) s += additive[r][k];
      EXPECT_NEAR(additive[r][0] + s, cpu[r], 1e-9);
      EXPECT_NEAR(predict_flat_row(*flat, data.dataset.row_data(r)), cpu[r], 1e-9);
    }
  }
}

TEST(FitRegressor, DegenerateInputsGiveSingleLeafTrees) {
  const struct {
    std::size_t rows;
    bool constant_features;
    bool zero_weights;
  } cases[] = {{1, false, false}, {3000, true, false}, {3000, false, true}, {39, false, false}};
  for (const auto& c : cases) {
    const Dataset ds = make_dataset(c.rows, 3, [&](std::size_t r, std::size_t f) {
      return c.constant_features ? 1.0 + f : double((r * 7 + f) % 13);
    });
    std::vector<double> y(c.rows);
    for (std::size_t r = 0; r < c.rows; ++r) y[r] = double(r % 5);
    const std::vector<double> w(c.rows, c.zero_weights ? 0.0 : 1.0);
    TrainingConfig config = default_training_config();
    config.n_estimators = 3;
    const Model m = fit_regressor(regressor(config), ds, y, std::span<const double>(w));
    ASSERT_EQ(m.trees.size(), 3u) << c.rows;
    for (const Tree& t : m.trees) {
      // Too few rows, no usable feature, or no weight: nothing to split on.
      if (c.rows < 40 || c.constant_features) {
        EXPECT_TRUE(t.root.is<Node::Leaf>()) << c.rows;
      }
    }
    const auto pred = predict_regressor_cpu(m, ds);
    for (const double p : pred) EXPECT_TRUE(std::isfinite(p));
  }
}

TEST(FitRegressor, LinearLeavesFitALinearTarget) {
  const Dataset ds = make_dataset(200, 2, [](std::size_t r, std::size_t c) { return c == 0 ? r / 10.0 : std::sin(double(r)); });
  std::vector<double> y(200);
  for (std::size_t r = 0; r < 200; ++r) y[r] = 2.0 * (r / 10.0) + 1.0 + (r >= 100 ? 5.0 : 0.0);
  TrainingConfig config = default_training_config();
  config.leaf_predictor = LeafPredictorKind::Linear;
  config.linear_leaf_features = {0};
  config.linear_lambda_l2 = 0.0;
  config.learning_rate = 1.0;
  config.n_estimators = 1;
  config.max_depth = 1;
  const Model m = fit_regressor(regressor(config), ds, y);
  const Node& root = m.trees[0].root;
  ASSERT_TRUE(root.is<Node::Branch>());
  const auto& b = *root.as<Node::Branch>();
  ASSERT_TRUE(b.left->is<Node::LinearLeaf>());
  ASSERT_TRUE(b.right->is<Node::LinearLeaf>());
  EXPECT_NEAR(b.left->as<Node::LinearLeaf>()->model.coefficients[0], 2.0, 1e-6);
  const auto pred = predict_regressor_cpu(m, ds);
  for (std::size_t r = 0; r < 200; ++r) EXPECT_NEAR(pred[r], y[r], 1e-6);
  EXPECT_LT(m.training_history[0].value, 1e-6);
}

TEST(FitRegressor, MonotonicConstraintsHold) {
  // A target that falls and rises; increasing on feature 0 and decreasing on feature 1.
  auto data = make_regression(1200, 3, 5);
  for (std::size_t r = 0; r < 1200; ++r) {
    const double x0 = data.dataset.value(r, 0), x1 = data.dataset.value(r, 1);
    data.y[r] = std::sin(8 * x0) + x0 - std::cos(7 * x1) * 0.5 - x1;
  }
  for (const auto& splitters : {std::vector<SplitterKind>{SplitterKind::axis()},
                                std::vector<SplitterKind>{SplitterKind::axis_histogram(64)}}) {
    TrainingConfig config = default_training_config();
    config.monotonic_constraints = {1, -1, 0};
    config.splitters = splitters;
    config.n_estimators = 30;
    config.learning_rate = 0.3;
    config.max_depth = 4;
    config.min_samples_leaf = 5;
    const Model m = fit_regressor(regressor(config), data.dataset, data.y);
    // Walk each feature across its range at fixed other values and check the direction.
    testing::Lcg rng(9);
    for (int probe = 0; probe < 30; ++probe) {
      double base[3] = {rng.uniform(), rng.uniform(), rng.uniform()};
      for (int f = 0; f < 2; ++f) {
        double prev = 0;
        for (int k = 0; k <= 50; ++k) {
          double row[3] = {base[0], base[1], base[2]};
          row[f] = k / 50.0;
          double p = m.init_prediction;
          for (const Tree& t : m.trees) p += m.learning_rate * evaluate_node_dense(t.root, row);
          if (k > 0) {
            if (f == 0) {
              EXPECT_GE(p, prev - 1e-12);
            } else {
              EXPECT_LE(p, prev + 1e-12);
            }
          }
          prev = p;
        }
      }
    }
  }
}

void collect_paths(const Node& node, std::vector<std::size_t> path, std::vector<std::vector<std::size_t>>& out) {
  const auto* b = node.as<Node::Branch>();
  if (!b) {
    out.push_back(path);
    return;
  }
  path.push_back(b->split.as<Split::Axis>()->feature);
  collect_paths(*b->left, path, out);
  collect_paths(*b->right, path, out);
}

TEST(FitRegressor, InteractionConstraintsHold) {
  auto data = make_regression(1500, 4, 21);
  for (const auto& splitters : {std::vector<SplitterKind>{SplitterKind::axis()},
                                std::vector<SplitterKind>{SplitterKind::axis_histogram(128)}}) {
    TrainingConfig config = default_training_config();
    config.interaction_constraints = {{0, 2}, {1, 3}};
    config.splitters = splitters;
    config.n_estimators = 10;
    config.max_depth = 4;
    config.min_samples_leaf = 10;
    const Model m = fit_regressor(regressor(config), data.dataset, data.y);
    for (const Tree& t : m.trees) {
      std::vector<std::vector<std::size_t>> paths;
      collect_paths(t.root, {}, paths);
      for (const auto& p : paths) {
        const bool group_a = std::all_of(p.begin(), p.end(), [](std::size_t f) { return f == 0 || f == 2; });
        const bool group_b = std::all_of(p.begin(), p.end(), [](std::size_t f) { return f == 1 || f == 3; });
        EXPECT_TRUE(group_a || group_b);
      }
    }
  }
}

TEST(FitRegressor, GraphSplitRegularizationShrinksGains) {
  // Rows joined in a chain in row order; a heavy graph penalty makes splits between neighbours costly.
  auto data = make_regression(300, 2, 13);
  CsrGraph g;
  g.node_count = 300;
  g.indptr.push_back(0);
  for (std::size_t i = 0; i < 300; ++i) {
    if (i + 1 < 300) {
      g.indices.push_back(i + 1);
      g.weights.push_back(1.0);
    }
    g.indptr.push_back(g.indices.size());
  }
  TrainingConfig config = default_training_config();
  config.n_estimators = 1;
  config.max_depth = 1;
  config.splitters = {SplitterKind::axis()};
  const Model plain = fit_regressor(regressor(config), data.dataset, data.y);
  config.graph_split_regularization = GraphSplitRegularization{g, 0.0};
  const Model zero = fit_regressor(regressor(config), data.dataset, data.y);
  // Lambda 0 only moves the search to full evaluation: the same split, the same gain up to rounding.
  const auto* pb = plain.trees[0].root.as<Node::Branch>();
  const auto* zb = zero.trees[0].root.as<Node::Branch>();
  ASSERT_TRUE(pb && zb);
  EXPECT_EQ(pb->split, zb->split);
  EXPECT_NEAR(pb->gain, zb->gain, 1e-9 * std::fabs(pb->gain));
  config.graph_split_regularization = GraphSplitRegularization{g, 50.0};
  const Model heavy = fit_regressor(regressor(config), data.dataset, data.y);
  const double plain_gain = plain.trees[0].root.as<Node::Branch>()->gain;
  const auto* heavy_branch = heavy.trees[0].root.as<Node::Branch>();
  if (heavy_branch) {
    EXPECT_LT(heavy_branch->gain, plain_gain);
  }
}

TEST(FitRegressor, GraphLeafSmoothingRoundsRouteRows) {
  auto data = make_regression(400, 2, 29);
  CsrGraph g;
  g.node_count = 400;
  g.indptr.push_back(0);
  for (std::size_t i = 0; i < 400; ++i) {
    g.indices.push_back((i + 1) % 400);
    g.weights.push_back(1.0);
    g.indptr.push_back(g.indices.size());
  }
  TrainingConfig config = default_training_config();
  config.n_estimators = 5;
  config.learning_rate = 0.5;
  const Model plain = fit_regressor(build_regressor(config, "cpu"), data.dataset, data.y);
  // Lambda 0 leaves every tree as grown: the routed update equals the direct one exactly.
  config.graph_leaf_smoothing = GraphLeafSmoothing{g, 0.0, 3};
  const BoostedRegressor smoothing = build_regressor(config, "cpu");
  EXPECT_EQ(smoothing.backend.selected, "cpu");
  const Model zero = fit_regressor(smoothing, data.dataset, data.y);
  EXPECT_EQ(plain.trees, zero.trees);
  EXPECT_EQ(plain.training_history, zero.training_history);
  config.graph_leaf_smoothing = GraphLeafSmoothing{g, 5.0, 3};
  const Model smoothed = fit_regressor(build_regressor(config, "cpu"), data.dataset, data.y);
  EXPECT_NE(plain.trees, smoothed.trees);
  const auto pred = predict_regressor_cpu(smoothed, data.dataset);
  EXPECT_NEAR(weighted_rmse(pred, data.y, std::vector<double>(400, 1.0)), smoothed.training_history.back().value, 1e-9);
}

TEST(FitRegressor, BuildRegressorResolvesTheBackend) {
  EXPECT_THROW(build_regressor(default_training_config(), "no-such-backend"), ModelError);
  try {
    build_regressor(default_training_config(), "no-such-backend");
  } catch (const ModelError& e) {
    EXPECT_EQ(e.kind(), ModelErrorKind::InvalidInput);
  }
  EXPECT_EQ(build_regressor(default_training_config()).config, default_training_config());
}

TEST(FitRegressor, FittedTreesDoNotDependOnTheThreadCount) {
  // More than 63 features (parallel histogram scoring) and parallel subtrees; below the chunked
  // accumulation threshold every sum is formed in one order, so the trees are identical.
  auto data = make_regression(5000, 70, 17, 2);
  TrainingConfig config = default_training_config();
  config.n_estimators = 4;
  config.max_depth = 6;
  for (const auto& splitters : {std::vector<SplitterKind>{SplitterKind::auto_()},
                                std::vector<SplitterKind>{SplitterKind::axis()}}) {
    config.splitters = splitters;
    Model one, many;
    tbb::task_arena(1).execute([&] { one = fit_regressor(regressor(config), data.dataset, data.y); });
    tbb::task_arena(8).execute([&] { many = fit_regressor(regressor(config), data.dataset, data.y); });
    EXPECT_EQ(one.trees, many.trees);
    EXPECT_EQ(one.training_history, many.training_history);
  }
}

void expect_same_shape(const Node& a, const Node& b) {
  ASSERT_EQ(a.form.index(), b.form.index());
  if (const auto* x = a.as<Node::Branch>()) {
    const auto* y = b.as<Node::Branch>();
    EXPECT_EQ(x->split, y->split);
    EXPECT_NEAR(x->gain, y->gain, 1e-9 * std::max(1.0, std::fabs(x->gain)));
    expect_same_shape(*x->left, *y->left);
    expect_same_shape(*x->right, *y->right);
  } else {
    EXPECT_NEAR(a.as<Node::Leaf>()->value, b.as<Node::Leaf>()->value, 1e-12);
  }
}

// From 32768 node rows the histogram is accumulated in chunks whose length depends on the worker
// count; only the order of additions inside a cell changes, so the trees agree up to rounding.
TEST(FitRegressor, ChunkedNodesAgreeAcrossThreadCounts) {
  auto data = make_regression(40000, 6, 23);
  TrainingConfig config = default_training_config();
  config.n_estimators = 3;
  config.max_depth = 3;
  Model one, many;
  tbb::task_arena(1).execute([&] { one = fit_regressor(regressor(config), data.dataset, data.y); });
  tbb::task_arena(8).execute([&] { many = fit_regressor(regressor(config), data.dataset, data.y); });
  ASSERT_EQ(one.trees.size(), many.trees.size());
  for (std::size_t t = 0; t < one.trees.size(); ++t) expect_same_shape(one.trees[t].root, many.trees[t].root);
}

}  // namespace
}  // namespace vantrel::core
