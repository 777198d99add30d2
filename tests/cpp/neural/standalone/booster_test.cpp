// Booster settings, target checks, dense columns, feature rows and the engine round trip shared by
// the standalone regressors.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "vantrel/neural/standalone/booster.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;
using Rows = std::vector<std::vector<double>>;

TEST(StandaloneBoosterTest, SettingsAreCheckedInOrder) {
  const auto with = [](auto edit) {
    StandaloneBoosterConfig config;
    edit(config);
    return error_of([&] { validate_standalone_booster_config(config); });
  };
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(with([](auto& c) { c.n_estimators = 0; c.learning_rate = 0.0; }),
            "invalid argument: n_estimators must be positive");
  for (const double rate : {0.0, -0.5, inf, -inf, std::nan("")}) {
    EXPECT_EQ(with([&](auto& c) { c.learning_rate = rate; c.max_depth = 0; }),
              "invalid argument: learning_rate must be positive and finite");
  }
  EXPECT_EQ(with([](auto& c) { c.max_depth = 0; c.min_samples_leaf = 0; }), "invalid argument: max_depth must be positive");
  EXPECT_EQ(with([](auto& c) { c.min_samples_leaf = 0; }), "invalid argument: min_samples_leaf must be positive");
  EXPECT_EQ(with([](auto& c) { c.learning_rate = 4.9e-324; c.min_gain = -1.0; c.backend = "nope"; }), "<no error>");

  StandaloneBoosterConfig config{7, 0.3, 5, 9, 0.25, "webgpu"};
  core::TrainingConfig expected = core::default_training_config();
  expected.n_estimators = 7;
  expected.learning_rate = 0.3;
  expected.max_depth = 5;
  expected.min_samples_leaf = 9;
  expected.min_gain = 0.25;
  expected.splitters = {core::SplitterKind::axis_histogram(256)};
  EXPECT_EQ(standalone_training_config(config), expected);
}

TEST(StandaloneBoosterTest, TargetsAndDenseWidths) {
  EXPECT_EQ(error_of([] { validate_standalone_target({}); }), "invalid argument: target must not be empty");
  const std::vector<double> nan{1.0, std::nan("")};
  EXPECT_EQ(error_of([&] { validate_standalone_target(nan); }), "invalid argument: target values must be finite");
  EXPECT_EQ(dense_row_width(std::nullopt), 0u);
  const Rows empty, two{{1, 2}, {3, 4}}, ragged{{1, 2}, {3}};
  EXPECT_EQ(dense_row_width(DenseRows(empty)), 0u);
  EXPECT_EQ(dense_row_width(DenseRows(two)), 2u);
  EXPECT_EQ(error_of([&] { dense_row_width(DenseRows(ragged)); }),
            "invalid argument: dense rows must have a consistent width");
  const std::vector<double> flat{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(dense_row_width(DenseRows(accel::MatrixView<double>{flat, 2, 3})), 3u);
}

TEST(StandaloneBoosterTest, PairRowsHoldDenseNodeTargetDifferenceAndProduct) {
  // Three nodes of 3-wide embeddings; 0.1f and 0.3f differ in single precision.
  const FloatMatrix z = testing::matrix(3, 3, {0.1f, -1.0f, 2.0f, 0.3f, 0.5f, -2.0f, 1.0f, 1.0f, 1.0f});
  const std::vector<std::uint64_t> nodes{0, 2};
  const std::vector<std::uint64_t> targets{1, 0};
  const Rows dense{{7.0, 8.0}, {9.0, 10.0}};
  const FeatureMatrix rows = graph_feature_rows(view_of(z), nodes, std::span(targets), DenseRows(dense));
  ASSERT_EQ(rows.rows, 2u);
  ASSERT_EQ(rows.cols, 14u);
  const std::vector<double> first(rows.values.begin(), rows.values.begin() + 14);
  const std::vector<double> expected{7.0,
                                     8.0,
                                     0.1f,
                                     -1.0f,
                                     2.0f,
                                     0.3f,
                                     0.5f,
                                     -2.0f,
                                     static_cast<double>(0.3f - 0.1f),
                                     1.5,
                                     4.0,
                                     static_cast<double>(0.1f * 0.3f),
                                     -0.5,
                                     -4.0};
  EXPECT_EQ(first, expected);
  EXPECT_NE(first[8], static_cast<double>(0.3f) - static_cast<double>(0.1f));
  const FeatureMatrix node_rows = graph_feature_rows(view_of(z), nodes, std::nullopt, std::nullopt);
  EXPECT_EQ(node_rows.cols, 3u);
  EXPECT_EQ(node_rows.values, (std::vector<double>{0.1f, -1.0f, 2.0f, 1.0, 1.0, 1.0}));
}

TEST(StandaloneBoosterTest, RowAssemblyRefusals) {
  const FloatMatrix z = testing::random_matrix(4, 2, 3);
  using Ids = std::vector<std::uint64_t>;
  struct Case {
    Ids nodes;
    std::optional<Ids> targets;
    std::optional<Rows> dense;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{0, 1, 2}, Ids{0, 1, 2}, Rows{{1.0}, {2.0}}, "dense length 2 does not match row_nodes length 3"},
      {{0, 1, 2}, std::nullopt, Rows{}, "dense length 0 does not match row_nodes length 3"},
      {{0, 1, 2}, Ids{0, 1}, std::nullopt, "row_targets length 2 does not match row_nodes length 3"},
      {{0, 4}, std::nullopt, std::nullopt, "row node id exceeds fitted node count"},
      {{0, 4}, Ids{0, 4}, std::nullopt, "row node id exceeds fitted node count"},
      {{0, 1}, Ids{0, 4}, std::nullopt, "row target id exceeds fitted node count"},
      // The lowest failing row reports, whatever the blocks' order.
      {Ids(5000, 1), std::nullopt, std::nullopt, ""},
      {{0, 1, 1, 9}, Ids{0, 7, 1, 1}, std::nullopt, "row target id exceeds fitted node count"},
      {{0, 1}, std::nullopt, Rows{{1.0}, {2.0, 3.0}}, "invalid input: all rows must have the same number of columns"},
  };
  for (const Case& c : cases) {
    std::optional<std::span<const std::uint64_t>> targets;
    if (c.targets) targets = std::span<const std::uint64_t>(*c.targets);
    std::optional<DenseRows> dense;
    if (c.dense) dense = DenseRows(*c.dense);
    const std::string error = error_of([&] { graph_feature_rows(view_of(z), c.nodes, targets, dense); });
    EXPECT_EQ(error, c.message.empty() ? "<no error>" : "invalid argument: " + c.message);
  }
  Ids many(50000, 0);
  many[40000] = 9;
  many[30000] = 8;
  Ids many_targets(50000, 0);
  many_targets[20000] = 5;
  EXPECT_EQ(error_of([&] { graph_feature_rows(view_of(z), many, std::span<const std::uint64_t>(many_targets), std::nullopt); }),
            "invalid argument: row target id exceeds fitted node count");
}

TEST(StandaloneBoosterTest, TableRowsAndBlocks) {
  const EmbeddingTable table = load_embedding_table(
      build_embedding_table_artifact(2, {{5, {1.0f, 2.0f}}, {9, {3.0f, 4.0f}}}, ZeroVector{}));
  const std::vector<std::uint64_t> ids{9, 6, 5};
  const Rows dense{{-1.0}, {-2.0}, {-3.0}};
  const FeatureMatrix rows = embedding_feature_rows(table, ids, DenseRows(dense));
  EXPECT_EQ(rows.cols, 3u);
  EXPECT_EQ(rows.values, (std::vector<double>{-1, 3, 4, -2, 0, 0, -3, 1, 2}));
  const Rows two{{1.0}, {2.0}};
  EXPECT_EQ(error_of([&] { embedding_feature_rows(table, ids, DenseRows(two)); }),
            "invalid argument: dense length 2 does not match ids length 3");
  EXPECT_EQ(error_of([] { new_embedding_block("b", 0, {}); }),
            "invalid argument: embedding dimension must be greater than zero");
  EXPECT_EQ(error_of([] { new_embedding_block("b", 3, std::vector<float>(7)); }), "row count mismatch: expected 6, got 7");
}

TEST(StandaloneBoosterTest, EngineRoundTripAndItsFailures) {
  FeatureMatrix rows{std::vector<double>(200), 100, 2};
  std::vector<double> y(100);
  for (std::size_t i = 0; i < 100; ++i) {
    rows.values[2 * i] = static_cast<double>(i % 10);
    rows.values[2 * i + 1] = static_cast<double>(i % 3);
    y[i] = 2.0 * static_cast<double>(i % 10);
  }
  StandaloneBoosterConfig config;
  const core::Model model = fit_standalone_booster(rows, y, config);
  EXPECT_EQ(model.trees.size(), 80u);
  const std::vector<double> predictions = predict_standalone_booster(model, rows);
  EXPECT_NEAR(predictions[7], 14.0, 1.0);

  EXPECT_EQ(error_of([&] { fit_standalone_booster(FeatureMatrix{{}, 0, 3}, {}, config); }),
            "invalid argument: invalid input: dataset must contain at least one row");
  StandaloneBoosterConfig unknown = config;
  unknown.backend = "gpu";
  EXPECT_EQ(error_of([&] { fit_standalone_booster(rows, y, unknown); }),
            "invalid argument: invalid input: unknown compute backend \"gpu\"; expected auto, cpu, cuda, directml, "
            "rocm (or hip), metal, or webgpu");
  EXPECT_EQ(error_of([&] { predict_standalone_booster(model, FeatureMatrix{std::vector<double>(3), 1, 3}); })
                .rfind("invalid argument: invalid input: ", 0),
            0u);
}

}  // namespace
}  // namespace vantrel::neural
