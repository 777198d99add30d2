#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "test_support.hpp"
#include "vantrel/core/booster/predict.hpp"
#include "vantrel/core/booster/predict_arrays.hpp"
#include "vantrel/core/tree/routing.hpp"

namespace vantrel::core {
namespace {

using testing::invalid_input_message;

Node random_axis_tree(std::mt19937_64& rng, std::size_t depth, std::size_t features) {
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  if (depth == 0) return make_leaf(value(rng));
  std::uniform_int_distribution<std::size_t> feature(0, features - 1);
  return make_branch(Split::Axis{feature(rng), value(rng), rng() % 2 == 0}, random_axis_tree(rng, depth - 1, features),
                     random_axis_tree(rng, depth - 1, features));
}

Model random_model(std::size_t trees, std::size_t depth, std::size_t features, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Model model;
  model.init_prediction = 0.37;
  model.learning_rate = 0.1;
  model.feature_count = features;
  for (std::size_t t = 0; t < trees; ++t) model.trees.push_back(Tree{random_axis_tree(rng, depth, features)});
  return model;
}

std::vector<double> random_values(std::size_t rows, std::size_t cols, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> value(-1.2, 1.2);
  std::vector<double> values(rows * cols);
  for (double& v : values) v = value(rng);
  return values;
}

PredictionArrays arrays(std::size_t rows, std::size_t cols, const std::vector<double>& values) {
  return PredictionArrays{rows, cols, values, {}, {}};
}

TEST(PredictTest, EveryPathGivesTheSamePredictions) {
  const std::size_t rows = 20000;
  const std::size_t cols = 4;
  const Model model = random_model(40, 3, cols, 7);
  const auto values = random_values(rows, cols, 11);
  const Dataset dataset = dataset_from_values(rows, cols, values);
  const auto input = arrays(rows, cols, values);

  const auto cpu = predict_regressor(model, dataset);
  const auto trees = predict_trees_arrays(model, input);
  const auto chosen = predict_regressor_arrays(model, input);
  const auto flat_model = compile_flat_trees(model);
  ASSERT_TRUE(flat_model.has_value());
  const auto flat_blocks = predict_flat_arrays(*flat_model, input);  // 20000 rows, 40 trees: blocks
  const auto small = arrays(9999, cols, values);
  const auto flat_rows = predict_flat_arrays(*flat_model, small);  // row-parallel
  const auto additive = predict_regressor_additive(model, dataset);
  const auto additive_arrays = predict_regressor_additive_arrays(model, input);

  for (std::size_t r = 0; r < rows; ++r) {
    // The array paths all add the initial prediction first: bit for bit equal.
    ASSERT_EQ(trees[r], chosen[r]) << r;
    ASSERT_EQ(trees[r], flat_blocks[r]) << r;
    if (r < 9999) {
      ASSERT_EQ(flat_rows[r], flat_blocks[r]) << r;
    }
    ASSERT_EQ(flat_rows.size(), 9999u);
    // The dataset path adds it last, so only the last bits may differ.
    ASSERT_NEAR(cpu[r], trees[r], 1e-12) << r;
    ASSERT_EQ(cpu[r], predict_model_row(model, dataset, r)) << r;
    ASSERT_EQ(additive[r], additive_arrays[r]) << r;
    ASSERT_EQ(additive[r].size(), 41u);
    double s = -0.0;
    for (std::size_t k = 1; k < additive[r].size(); ++k) s = s + additive[r][k];
    ASSERT_EQ(additive[r][0] + s, cpu[r]) << r;
  }
}

// Trees whose leaves sit at different depths, some deeper than the complete layout takes: the packed
// walks reach the leaf the plain walk reaches, so the sums are bit for bit the same.
Node random_uneven_tree(std::mt19937_64& rng, std::size_t depth, std::size_t features) {
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  if (depth == 0 || rng() % 4 == 0) return make_leaf(value(rng));
  std::uniform_int_distribution<std::size_t> feature(0, features - 1);
  return make_branch(Split::Axis{feature(rng), value(rng), rng() % 2 == 0}, random_uneven_tree(rng, depth - 1, features),
                     random_uneven_tree(rng, depth - 1, features));
}

TEST(PredictTest, UnevenTreesGiveThePlainWalksSums) {
  const std::size_t rows = 3000, cols = 5;
  const auto values = random_values(rows, cols, 23);
  const auto input = arrays(rows, cols, values);
  for (const std::size_t depth : {std::size_t{1}, std::size_t{5}, std::size_t{11}}) {
    std::mt19937_64 rng(depth);
    Model model;
    model.init_prediction = -0.25;
    model.learning_rate = 0.3;
    model.feature_count = cols;
    for (std::size_t t = 0; t < 60; ++t) model.trees.push_back(Tree{random_uneven_tree(rng, depth, cols)});
    model.trees.push_back(Tree{make_leaf(0.5)});
    const auto flat_model = compile_flat_trees(model);
    ASSERT_TRUE(flat_model.has_value());
    const auto packed = predict_flat_arrays(*flat_model, input);
    const auto plain = predict_trees_arrays(model, input);
    for (std::size_t r = 0; r < rows; ++r) ASSERT_EQ(packed[r], plain[r]) << "depth " << depth << " row " << r;
  }
}

// Thresholds and row values drawn from one small set, so rows often equal a threshold, plus values
// no threshold equals: NaN, infinities and signed zeros.
constexpr double kEdgeThresholds[] = {-1.0, -0.5, -0.0, 0.0, 0.5, 1.0};

Node edge_tree(std::mt19937_64& rng, std::size_t depth, std::size_t features, bool uneven) {
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  if (depth == 0 || (uneven && rng() % 5 == 0)) return make_leaf(value(rng));
  const double threshold = kEdgeThresholds[rng() % std::size(kEdgeThresholds)];
  return make_branch(Split::Axis{rng() % features, threshold, rng() % 2 == 0},
                     edge_tree(rng, depth - 1, features, uneven), edge_tree(rng, depth - 1, features, uneven));
}

std::vector<double> edge_values(std::size_t rows, std::size_t cols, std::uint64_t seed) {
  const double inf = std::numeric_limits<double>::infinity();
  const double pool[] = {-1.0, -0.5, -0.0, 0.0, 0.5, 1.0, 0.25, -2.0, 3.0, inf, -inf,
                         std::numeric_limits<double>::quiet_NaN()};
  std::mt19937_64 rng(seed);
  std::vector<double> values(rows * cols);
  for (double& v : values) v = pool[rng() % std::size(pool)];
  return values;
}

// Every way the flat arrays are walked (tests of all branches at once on copied columns, vector
// gathers, the scalar lanes and the linked walk of deep trees) against the plain walk of each row:
// ties go left, NaN goes right, and rows past the last full vector or group are walked too.
TEST(PredictTest, FlatWalksMatchThePlainWalkOnTiesAndNonFiniteValues) {
  struct Case {
    std::size_t cols, trees;
  };
  // Few columns: the branch tests pay for copying columns (20: whole blocks of eight and a rest);
  // many: the gathers read rows in place.
  for (const Case c : {Case{1, 12}, Case{3, 25}, Case{20, 40}, Case{300, 3}}) {
    for (std::size_t depth = 0; depth <= 10; ++depth) {
      for (const bool uneven : {false, true}) {
        std::mt19937_64 rng(depth * 31 + c.cols + (uneven ? 7 : 0));
        FlatModel model;
        model.init_prediction = 0.125;
        model.learning_rate = 0.3;
        for (std::size_t t = 0; t < c.trees; ++t) {
          const auto flat = flatten_tree(edge_tree(rng, depth, c.cols, uneven));
          ASSERT_TRUE(flat.has_value());
          model.trees.push_back(*flat);
        }
        for (const std::size_t rows : {std::size_t{1}, std::size_t{7}, std::size_t{136}, std::size_t{1003}}) {
          const auto values = edge_values(rows, c.cols, rows + depth);
          const auto out = predict_flat_arrays(model, arrays(rows, c.cols, values));
          ASSERT_EQ(out.size(), rows);
          for (std::size_t r = 0; r < rows; ++r) {
            double expected = model.init_prediction;
            for (const FlatTree& tree : model.trees) {
              expected = expected + model.learning_rate * evaluate_flat_tree(tree, values.data() + r * c.cols);
            }
            ASSERT_EQ(std::bit_cast<std::uint64_t>(out[r]), std::bit_cast<std::uint64_t>(expected))
                << "cols " << c.cols << " depth " << depth << " uneven " << uneven << " rows " << rows << " row " << r;
          }
        }
      }
    }
  }
}

TEST(PredictTest, DyadicModelIsIdenticalOnEveryPath) {
  // With exactly representable sums the summation orders cannot differ.
  Model model;
  model.init_prediction = 1.0;
  model.learning_rate = 0.5;
  model.feature_count = 2;
  for (int t = 0; t < 40; ++t) {
    model.trees.push_back(Tree{make_branch(Split::Axis{static_cast<std::size_t>(t % 2), 0.25 * (t % 3), false},
                                           make_branch(Split::Axis{0, -0.5, true}, make_leaf(0.25), make_leaf(-0.5)),
                                           make_leaf(0.125 * (t % 5)))});
  }
  model.trees.push_back(Tree{make_leaf(0.75)});  // a tree of depth 0 among deeper ones
  const std::size_t rows = 12003;  // not a multiple of the row groups
  const auto values = random_values(rows, 2, 3);
  const Dataset dataset = dataset_from_values(rows, 2, values);
  const auto cpu = predict_regressor(model, dataset);
  const auto arr = predict_regressor_arrays(model, arrays(rows, 2, values));
  const auto general = predict_trees_arrays(model, arrays(rows, 2, values));
  EXPECT_EQ(cpu, arr);
  EXPECT_EQ(cpu, general);
}

TEST(PredictTest, StumpModelsTakeTheStumpPath) {
  Model model = random_model(50, 1, 3, 5);
  model.prediction_transform = PredictionTransform::Expm1;
  const auto stumps = extract_stumps(model.trees);
  ASSERT_TRUE(stumps.has_value());
  ASSERT_EQ(stumps->size(), 50u);
  const std::size_t rows = 3000;
  const auto values = random_values(rows, 3, 9);
  const auto input = arrays(rows, 3, values);
  const auto via_stumps = predict_stumps_arrays(model, input, *stumps);
  EXPECT_EQ(via_stumps, predict_regressor_arrays(model, input));
  EXPECT_EQ(via_stumps, predict_trees_arrays(model, input));
  const auto cpu = predict_regressor(model, dataset_from_values(rows, 3, values));
  for (std::size_t r = 0; r < rows; ++r) ASSERT_NEAR(cpu[r], via_stumps[r], 1e-12);

  // One deeper tree turns the stump model into a flat one.
  model.trees.push_back(random_model(1, 3, 3, 1).trees[0]);
  EXPECT_FALSE(extract_stumps(model.trees).has_value());
  EXPECT_TRUE(flatten_model_trees(model.trees).has_value());
  EXPECT_EQ(predict_regressor_arrays(model, input), predict_trees_arrays(model, input));
}

TEST(PredictTest, ZeroTreeAndConstantModels) {
  Model model;
  model.init_prediction = 0.5;
  model.feature_count = 1;
  const Dataset d = dataset_from_values(3, 1, {1, 2, 3});
  EXPECT_EQ(predict_regressor(model, d), (std::vector<double>{0.5, 0.5, 0.5}));
  EXPECT_EQ(predict_regressor_additive(model, d), (std::vector<std::vector<double>>{{0.5}, {0.5}, {0.5}}));
  model.prediction_transform = PredictionTransform::Expm1;
  const std::vector<double> values{1, 2, 3};
  EXPECT_EQ(predict_regressor_arrays(model, arrays(3, 1, values)), std::vector<double>(3, std::expm1(0.5)));
  EXPECT_EQ(predict_regressor(model, d), std::vector<double>(3, std::expm1(0.5)));

  model.learning_rate = 0.5;
  model.trees = {Tree{make_leaf(2.0)}, Tree{make_leaf(-1.0)}};
  ASSERT_TRUE(constant_model_prediction(model).has_value());
  // (compile-time expm1 may round differently from the library's, hence the ulp tolerance)
  EXPECT_DOUBLE_EQ(*constant_model_prediction(model), std::expm1(1.0));
  const auto constant = predict_regressor_arrays(model, arrays(3, 1, values));
  EXPECT_EQ(constant, std::vector<double>(3, *constant_model_prediction(model)));
}

TEST(PredictTest, WidthAndSparseChecks) {
  Model model = random_model(2, 2, 2, 1);
  const Dataset wide = dataset_from_values(1, 3, {1, 2, 3});
  const Dataset narrow = dataset_from_values(1, 1, {1});
  EXPECT_EQ(invalid_input_message([&] { predict_regressor(model, wide); }), "X has 3 features, but model expects 2");
  EXPECT_EQ(invalid_input_message([&] { predict_regressor_additive(model, narrow); }),
            "X has 1 features, but model expects 2");
  EXPECT_EQ(invalid_input_message([&] { predict_regressor_with_backend(model, narrow, "cpu"); }),
            "X has 1 features, but model expects 2");

  Model listed;
  listed.feature_count = 1;
  listed.learning_rate = 1.0;
  listed.trees = {Tree{make_branch(Split::SparseListContainsAny{0, {4}, true}, make_leaf(1), make_leaf(2))}};
  EXPECT_TRUE(model_requires_sparse_sets(listed));
  const std::string required = "prediction requires sparse_sets for a model with list-valued sparse splits";
  EXPECT_EQ(invalid_input_message([&] { predict_regressor(listed, narrow); }), required);
  const std::vector<double> one{1};
  EXPECT_EQ(invalid_input_message([&] { predict_regressor_arrays(listed, arrays(1, 1, one)); }), required);
  EXPECT_FALSE(compile_flat_trees(listed).has_value());
  // With an empty sparse-set column attached, rows without ids go right.
  const Dataset with_sets = attach_sparse_sets(dataset_from_values(1, 1, {1}), {{{}}});
  EXPECT_EQ(predict_regressor(listed, with_sets), (std::vector<double>{2.0}));
}

TEST(PredictTest, ArrayChecksInOrder) {
  Model model = random_model(1, 1, 2, 1);
  const std::vector<double> five{1, 2, 3, 4, 5};
  const std::vector<double> six{1, 2, 3, 4, 5, 6};
  const std::vector<double> nan_six{1, 2, 3, 4, 5, std::numeric_limits<double>::quiet_NaN()};
  using Offsets = std::vector<std::vector<std::uint64_t>>;
  struct Case {
    std::size_t rows, cols;
    const std::vector<double>* values;
    Offsets offsets, ids;
    std::string message;
  };
  const std::vector<Case> cases = {
      {3, 2, &five, {}, {}, "matrix shape 3x2 does not match 5 values"},
      {2, 3, &six, {}, {}, "X has 3 features, but model expects 2"},
      {3, 2, &nan_six, {}, {}, "dataset values must be finite"},
      {3, 2, &six, {{0, 0, 0, 0}}, {}, "sparse_offsets and sparse_ids must contain the same number of columns"},
      {3, 2, &six, {{0, 1, 2}}, {{1, 2}}, "sparse_offsets column 0 must have rows + 1 entries"},
      {3, 2, &six, {{1, 2, 2, 3}}, {{1, 2, 3}}, "sparse_offsets column 0 must span sparse_ids exactly"},
      {3, 2, &six, {{0, 2, 1, 3}}, {{1, 2, 3}}, "sparse_offsets column 0 must be non-decreasing"},
      {3, 2, &six, {{0, 1, 2, 3}, {0, 0, 0, 1}}, {{1, 2, 3}, {}}, "sparse_offsets column 1 must span sparse_ids exactly"},
      {3, 2, &six, {{0, 1, 2, 3}}, {{1, 2, 3}}, "<no error>"},
  };
  for (const auto& c : cases) {
    const auto offsets = testing::views(c.offsets);
    const auto ids = testing::views(c.ids);
    const PredictionArrays input{c.rows, c.cols, *c.values, offsets, ids};
    EXPECT_EQ(invalid_input_message([&] { check_prediction_arrays(model, input); }), c.message);
    if (c.message != "<no error>") {
      EXPECT_EQ(invalid_input_message([&] { predict_regressor_arrays(model, input); }), c.message);
    }
  }
}

TEST(PredictTest, ColumnsBeyondTheInputNeverReachTheFastPaths) {
  // A hand-edited model naming column 5 of a 2-column input.
  Model model;
  model.feature_count = 2;
  model.learning_rate = 1.0;
  model.trees = {Tree{make_branch(Split::Axis{5, 0.0, true}, make_leaf(1), make_leaf(2))}};
  const std::vector<double> values{1, 2};
  EXPECT_EQ(predict_regressor_arrays(model, arrays(1, 2, values)), (std::vector<double>{1.0}));  // missing -> left
  const auto flat = compile_flat_trees(model);
  ASSERT_TRUE(flat.has_value());
  EXPECT_EQ(invalid_input_message([&] { predict_flat_arrays(*flat, arrays(1, 2, values)); }),
            "tree split feature 5 exceeds the prediction width");
  EXPECT_EQ(predict_regressor(model, dataset_from_values(1, 2, {1, 2})), (std::vector<double>{1.0}));
}

TEST(PredictTest, AcceleratedPathThreshold) {
  Model model = random_model(10, 2, 3, 21);
  model.prediction_transform = PredictionTransform::Expm1;
  BackendSelection metal{"metal", "metal", {"cpu", "metal"}};
  // 100 rows x 11 < 16384: computed on the CPU in double precision.
  const Dataset small = dataset_from_values(100, 3, random_values(100, 3, 2));
  EXPECT_EQ(predict_regressor_accelerated(model, small, metal), predict_regressor_cpu(model, small));
  model.training_config = TrainingConfigMetadata{};
  model.training_config->backend = metal;
  EXPECT_EQ(predict_regressor(model, small), predict_regressor_cpu(model, small));
  // "cpu" never takes the dense layer.
  const Dataset large = dataset_from_values(2000, 3, random_values(2000, 3, 4));
  BackendSelection cpu{"cpu", "cpu", {"cpu"}};
  EXPECT_EQ(predict_regressor_accelerated(model, large, cpu), predict_regressor_cpu(model, large));
  EXPECT_EQ(predict_regressor_with_backend(model, large, "cpu"), predict_regressor_cpu(model, large));
}

TEST(PredictTest, AcceleratedRowsAndOutputs) {
  Model model;
  model.learning_rate = 0.1;
  model.trees = {Tree{make_leaf(1.0)}, Tree{make_leaf(-2.0)}, Tree{make_leaf(0.5)}};
  const std::vector<double> row{0.0};
  EXPECT_EQ(tree_outputs_row(0.25, model.trees, 0.1, row), (std::vector<float>{0.25f, 0.1f, -0.2f, 0.05f}));
  EXPECT_TRUE(tree_outputs_row(std::nullopt, {}, 0.1, row).empty());

  const std::vector<double> margins{0.5, -0.5};
  const std::vector<std::vector<Tree>> rounds{{Tree{make_leaf(1.0)}, Tree{make_leaf(2.0)}}, {Tree{make_leaf(-1.0)}}};
  EXPECT_EQ(classifier_outputs_row(margins, rounds, 0.5, row), (std::vector<float>{0.5f, -0.5f, 0.5f, 1.0f, -0.5f}));
  EXPECT_FALSE(classifier_requires_sparse_sets(rounds));

  model.prediction_transform = PredictionTransform::Expm1;
  const std::vector<float> outputs{0.0f, 1.0f};
  std::vector<double> predictions(2);
  accelerated_outputs_to_predictions(outputs, model, predictions);
  EXPECT_EQ(predictions[0], 0.0);
  EXPECT_DOUBLE_EQ(predictions[1], std::exp(1.0) - 1.0);
}

TEST(PredictTest, DenseLayerSumsAreSinglePrecisionSums) {
  Model model = random_model(10, 2, 3, 8);
  const Dataset large = dataset_from_values(2000, 3, random_values(2000, 3, 4));
  // 2000 rows x 11 >= 16384 multiply-adds: the dense layer sums in single precision. Where no
  // accelerated backend runs on this machine the refusal must arrive as invalid input.
  for (const char* name : {"webgpu", "metal"}) {
    BackendSelection selection{name, name, {"cpu", name}};
    std::vector<double> accelerated;
    try {
      accelerated = predict_regressor_accelerated(model, large, selection);
    } catch (const ModelError& error) {
      EXPECT_EQ(error.kind(), ModelErrorKind::InvalidInput);
      continue;
    }
    const auto cpu = predict_regressor_cpu(model, large);
    for (std::size_t r = 0; r < cpu.size(); ++r) ASSERT_NEAR(accelerated[r], cpu[r], 1e-5) << r;
  }
}

TEST(PredictTest, KernelsDoNotDependOnTheThreadCount) {
  const std::size_t n = 100003;
  const auto p = random_values(n, 1, 1);
  const auto y = random_values(n, 1, 2);
  auto w = random_values(n, 1, 3);
  for (double& v : w) v = std::fabs(v);
  std::pair<double, double> one, four;
  tbb::task_arena(1).execute([&] { one = weighted_squared_error_sums(p, y, w); });
  tbb::task_arena(4).execute([&] { four = weighted_squared_error_sums(p, y, w); });
  EXPECT_EQ(one, four);
  double se = 0, ws = 0;
  for (std::size_t i = 0; i < n; ++i) {
    se += ((p[i] - y[i]) * w[i]) * (p[i] - y[i]);
    ws += w[i];
  }
  EXPECT_NEAR(one.first, se, 1e-9 * se);
  EXPECT_NEAR(one.second, ws, 1e-9 * ws);

  std::vector<double> predictions{1, 2, 3};
  add_scaled_tree_output(predictions, std::vector<double>{10, 20}, 0.5);
  EXPECT_EQ(predictions, (std::vector<double>{6, 12, 3}));

  std::vector<double> values(50000, 1.0);
  EXPECT_FALSE(any_non_finite(values));
  values[49999] = -std::numeric_limits<double>::infinity();
  EXPECT_TRUE(any_non_finite(values));
}

TEST(PredictTest, ModelMetadataAndFlatCompilation) {
  const auto metadata = default_model_metadata();
  EXPECT_EQ(metadata.library_name, "vantrel-core");
  EXPECT_EQ(metadata.library_version, "0.3.11");
  EXPECT_FALSE(metadata.description.has_value());

  Model model = random_model(3, 2, 2, 3);
  const auto flat = compile_flat_trees(model);
  ASSERT_TRUE(flat.has_value());
  EXPECT_EQ(flat->trees.size(), 3u);
  model.trees.push_back(Tree{make_branch(Split::Gaussian2D{0, 1, 0, 0, 1, false}, make_leaf(1), make_leaf(2))});
  EXPECT_FALSE(compile_flat_trees(model).has_value());
}

}  // namespace
}  // namespace vantrel::core
