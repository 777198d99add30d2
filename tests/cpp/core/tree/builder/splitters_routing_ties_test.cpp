// The leaf value the tree builder leaves behind for a training row must be the value the fitted tree
// routes that row to, for every splitter kind. Features on a 0.01 grid make many projections,
// distances and reduced periodic values land one rounding step apart, right where thresholds fall.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builder_test_support.hpp"
#include "vantrel/core/booster/backend.hpp"
#include "vantrel/core/booster/fit.hpp"
#include "vantrel/core/booster/predict.hpp"
#include "vantrel/core/tree/builder/build.hpp"
#include "vantrel/core/tree/builder/settings.hpp"
#include "vantrel/core/tree/routing.hpp"

namespace vantrel::core {
namespace {

using testing::Lcg;

struct GridData {
  Dataset dataset;
  std::vector<double> y;
  std::vector<double> weights;
};

// Columns: two coordinates on [0, 1), an angle on [-1, 1) whose negative values reduce onto the
// circle with rounding, and whole-number category ids; one sparse-set column.
GridData grid_data(std::size_t rows, std::uint64_t seed, bool periodic_schema) {
  constexpr std::size_t cols = 4;
  Lcg rng(seed);
  std::vector<double> v(rows * cols), y(rows), w(rows);
  SparseSetColumn sets(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    double* x = v.data() + r * cols;
    x[0] = std::floor(rng.uniform() * 100.0) / 100.0;
    x[1] = std::floor(rng.uniform() * 100.0) / 100.0;
    x[2] = std::floor(rng.uniform() * 200.0) / 100.0 - 1.0;
    x[3] = std::floor(rng.uniform() * 8.0);
    for (std::uint64_t id = 0; id < 6; ++id) {
      if (rng.uniform() < 0.3) sets[r].push_back(id);
    }
    const bool in_set = !sets[r].empty() && sets[r].front() == 1;
    const double dx = x[0] - 0.5, dy = x[1] - 0.5;
    y[r] = 2.0 * (x[0] + x[1] > 1.0) + 1.5 * (x[0] - x[1] > 0.1) + 1.0 * (std::sqrt(dx * dx + dy * dy) <= 0.25) +
           std::sin(6.0 * x[2]) + 0.7 * (x[3] == 3.0) + 0.5 * in_set + 0.2 * (rng.uniform() - 0.5);
    w[r] = 0.5 + rng.uniform();
  }
  Dataset dataset = attach_sparse_sets(dataset_from_values(rows, cols, std::move(v)), {std::move(sets)});
  if (periodic_schema) {
    dataset = attach_feature_schema(
        std::move(dataset),
        FeatureSchema{{"x", "y", "angle", "category", "tags"},
                      {FeatureKind::spatial(), FeatureKind::spatial(), FeatureKind::periodic(1), FeatureKind::numeric(),
                       FeatureKind::sparse_set()}});
  }
  return {std::move(dataset), std::move(y), std::move(w)};
}

struct SplitterCase {
  std::string name;
  std::vector<SplitterKind> splitters;
  bool periodic_schema = false;
};

const std::vector<SplitterCase>& cases() {
  static const std::vector<SplitterCase> table = {
      {"diagonal", {SplitterKind::diagonal_2d()}},
      {"axis and diagonal", {SplitterKind::axis(), SplitterKind::diagonal_2d()}},
      {"gaussian", {SplitterKind::gaussian_2d()}},
      {"axis and gaussian", {SplitterKind::axis(), SplitterKind::gaussian_2d()}},
      {"periodic", {SplitterKind::periodic(1.0)}, true},
      {"axis and periodic", {SplitterKind::axis(), SplitterKind::periodic(1.0)}, true},
      {"sparse sets", {SplitterKind::sparse_set()}},
      {"every kind",
       {SplitterKind::axis(), SplitterKind::diagonal_2d(), SplitterKind::gaussian_2d(), SplitterKind::periodic(1.0),
        SplitterKind::sparse_set()},
       true},
  };
  return table;
}

TEST(SplittersRoutingTies, CollectedLeafValuesMatchRoutingOfTheFittedTree) {
  const GridData data = grid_data(6000, 29, false);
  const GridData periodic = grid_data(6000, 29, true);
  for (const SplitterCase& c : cases()) {
    SCOPED_TRACE(c.name);
    const GridData& d = c.periodic_schema ? periodic : data;
    const std::size_t n = d.dataset.rows();
    TrainingConfig config = default_training_config();
    config.max_depth = 6;
    config.min_samples_leaf = 5;
    config.min_gain = 0.0;
    const TreeBuilderSettings settings = tree_builder_settings(config, c.splitters);
    const TreeBuilderContext context = build_tree_context(d.dataset, c.splitters);
    TreeWorkspace workspace(context, n);
    // Several boosting rounds, so later trees split residuals that put thresholds elsewhere.
    std::vector<double> predictions(n, 0.0), residuals(n);
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(round);
      for (std::size_t r = 0; r < n; ++r) residuals[r] = d.y[r] - predictions[r];
      const Node root = fit_tree_in(workspace, settings, d.dataset, residuals, d.weights, context, true, nullptr);
      ASSERT_TRUE(root.is<Node::Branch>());
      std::size_t disagreements = 0;
      for (std::size_t r = 0; r < n; ++r) {
        const double routed = evaluate_node_dataset(root, d.dataset, r);
        if (workspace.row_values()[r] != routed) ++disagreements;
        predictions[r] += 0.5 * routed;
      }
      EXPECT_EQ(disagreements, 0u);
    }
  }
}

// Fixtures that put the best cut exactly on a tie. Disc: around the centroid (0, 0), the squared
// distances 0.03^2 + 0.04^2 and 0.05^2 differ by one rounding step but their square roots are equal,
// and the target changes between them. Circle: -1e-17 reduces onto the circle of period 1 as 1.0,
// which the interval search sees as the top of the circle and routing as its start.
struct TieFixture {
  std::string name;
  Dataset dataset;
  std::vector<double> y;
  SplitterKind splitter;
};

std::vector<TieFixture> tie_fixtures() {
  std::vector<TieFixture> out;
  {
    // Each point next to its mirror image, so the centroid sums cancel to exactly 0.
    std::vector<double> v{0.0, 0.0};
    for (int i = -6; i <= 6; ++i) {
      for (int j = -6; j <= 6; ++j) {
        if (i < 0 || (i == 0 && j <= 0)) continue;
        v.insert(v.end(), {i / 100.0, j / 100.0, -i / 100.0, -j / 100.0});
      }
    }
    const std::size_t n = v.size() / 2;
    std::vector<double> y(n);
    for (std::size_t r = 0; r < n; ++r) y[r] = v[2 * r] * v[2 * r] + v[2 * r + 1] * v[2 * r + 1] <= 0.0025 ? 1.0 : 0.0;
    out.push_back({"disc", dataset_from_values(n, 2, std::move(v)), std::move(y), SplitterKind::gaussian_2d()});
  }
  {
    std::vector<double> v, y;
    for (int k = 0; k < 4; ++k) {
      v.push_back(-1e-17);
      y.push_back(1.0);
    }
    for (int k = 0; k < 100; ++k) {
      v.push_back(k / 100.0);
      y.push_back(k <= 30 ? 1.0 : 0.0);
    }
    const std::size_t n = v.size();
    Dataset d = attach_feature_schema(dataset_from_values(n, 1, std::move(v)),
                                      FeatureSchema{{"angle"}, {FeatureKind::periodic(1)}});
    out.push_back({"circle", std::move(d), std::move(y), SplitterKind::periodic(1.0)});
  }
  return out;
}

TEST(SplittersRoutingTies, CutsOnATieFollowRouting) {
  for (const TieFixture& f : tie_fixtures()) {
    SCOPED_TRACE(f.name);
    const std::size_t n = f.dataset.rows();
    TrainingConfig config = default_training_config();
    config.max_depth = 1;
    config.min_samples_leaf = 1;
    config.min_gain = 0.0;
    const std::vector<SplitterKind> splitters{f.splitter};
    const TreeBuilderSettings settings = tree_builder_settings(config, splitters);
    const TreeBuilderContext context = build_tree_context(f.dataset, splitters);
    const std::vector<double> weights(n, 1.0);
    const auto [root, values] = fit_tree_with_row_values(settings, f.dataset, f.y, weights, context, nullptr);
    ASSERT_TRUE(root.is<Node::Branch>());
    for (std::size_t r = 0; r < n; ++r) EXPECT_EQ(values[r], evaluate_node_dataset(root, f.dataset, r)) << r;
  }
}

using testing::weighted_rmse;

// The regressor advances its training predictions with the builder's leaf values; the history's last
// rmse must be the rmse of the model's own predictions.
TEST(SplittersRoutingTies, RegressorHistoryIsTheRmseOfTheModelsPredictions) {
  const GridData data = grid_data(4000, 31, false);
  const GridData periodic = grid_data(4000, 31, true);
  for (const SplitterCase& c : cases()) {
    SCOPED_TRACE(c.name);
    const GridData& d = c.periodic_schema ? periodic : data;
    TrainingConfig config = default_training_config();
    config.n_estimators = 5;
    config.learning_rate = 0.3;
    config.max_depth = 5;
    config.min_samples_leaf = 5;
    config.min_gain = 0.0;
    config.splitters = c.splitters;
    const Model m = fit_regressor(BoostedRegressor{config, default_backend_selection()}, d.dataset, d.y,
                                  std::span<const double>(d.weights));
    ASSERT_EQ(m.training_history.size(), 5u);
    const double expected = weighted_rmse(predict_regressor_cpu(m, d.dataset), d.y, d.weights);
    EXPECT_NEAR(m.training_history.back().value, expected, 1e-12 * expected);
  }
}

}  // namespace
}  // namespace vantrel::core
