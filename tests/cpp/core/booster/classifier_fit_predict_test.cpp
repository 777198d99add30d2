#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "builder_test_support.hpp"
#include "test_support.hpp"
#include "vantrel/core/booster/backend.hpp"
#include "vantrel/core/booster/classifier.hpp"
#include "vantrel/core/booster/classifier_kernels.hpp"

namespace vantrel::core {
namespace {

using testing::invalid_input_message;
using testing::Lcg;
using W = std::vector<double>;

struct Classification {
  Dataset dataset;
  W y;
};

// Classes by the region of the first two features: k classes cut along x + y.
Classification make_classes(std::size_t rows, std::size_t k, std::uint64_t seed) {
  Lcg rng(seed);
  std::vector<double> v(rows * 2);
  W y(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    v[2 * r] = rng.uniform();
    v[2 * r + 1] = rng.uniform();
    y[r] = std::min<double>(static_cast<double>(k - 1), std::floor((v[2 * r] + v[2 * r + 1]) / 2.0 * k));
  }
  return {dataset_from_values(rows, 2, std::move(v)), std::move(y)};
}

ClassifierConfig small_classifier_config(ClassificationObjective objective, std::uint64_t rounds = 10) {
  ClassifierConfig c;
  c.objective = objective;
  c.n_estimators = rounds;
  c.learning_rate = 0.3;
  c.min_samples_leaf = 5;
  c.max_depth = 3;
  return c;
}

TEST(ClassifierFit, BinaryProbabilitiesSumToOneAndLearn) {
  const auto data = make_classes(300, 2, 11);
  const auto booster = build_classifier(small_classifier_config(ClassificationObjective::BinaryLogLoss), "cpu");
  const ClassifierModel model = fit_classifier(booster, data.dataset, data.y);
  EXPECT_EQ(model.class_values, (W{0.0, 1.0}));
  ASSERT_EQ(model.trees.size(), 10u);
  EXPECT_EQ(model.trees[0].size(), 1u);
  ASSERT_EQ(model.training_history.size(), 10u);
  EXPECT_EQ(model.training_history[0].name, "train/logloss");
  EXPECT_EQ(model.training_history[0].iteration, 1u);
  EXPECT_LT(model.training_history.back().value, model.training_history.front().value);
  EXPECT_EQ(model.training_config->class_count, 2u);

  const auto proba = predict_classifier_proba(model, data.dataset);
  const auto margins = compute_classifier_margins(model, data.dataset);
  const auto classes = predict_classifier_classes(model, data.dataset);
  std::size_t correct = 0;
  for (std::size_t i = 0; i < proba.size(); ++i) {
    ASSERT_EQ(proba[i].size(), 2u);
    EXPECT_DOUBLE_EQ(proba[i][0] + proba[i][1], 1.0);
    EXPECT_DOUBLE_EQ(proba[i][1], sigmoid(margins[i][0]));
    correct += classes[i] == data.y[i] ? 1 : 0;
  }
  EXPECT_GT(correct, 270u);
}

TEST(ClassifierFit, MulticlassProbabilitiesSumToOneWithAbsentClasses) {
  const auto data = make_classes(300, 3, 5);
  auto config = small_classifier_config(ClassificationObjective::MulticlassLogLoss, 5);
  config.class_count = 5;  // classes 3 and 4 never occur
  config.class_weights = {1.0, 2.0, 1.0, 1.0, 1.0};
  const ClassifierModel model = fit_classifier(build_classifier(config, "cpu"), data.dataset, data.y);
  ASSERT_EQ(model.init_margins.size(), 5u);
  EXPECT_EQ(model.trees[0].size(), 5u);
  EXPECT_EQ(model.class_values, (W{0, 1, 2, 3, 4}));
  const auto proba = predict_classifier_proba(model, data.dataset);
  for (const auto& row : proba) {
    ASSERT_EQ(row.size(), 5u);
    double s = 0.0;
    for (const double p : row) s += p;
    EXPECT_NEAR(s, 1.0, 1e-12);
    EXPECT_LT(row[4], 1e-6);
  }
}

TEST(ClassifierFit, ValidationMessagesInOrder) {
  const auto data = make_classes(40, 2, 3);
  auto fit = [&](std::function<void(ClassifierConfig&)> edit, W y, std::optional<W> weights = std::nullopt) {
    return [=, &data] {
      ClassifierConfig c = small_classifier_config(ClassificationObjective::BinaryLogLoss, 1);
      edit(c);
      if (weights) {
        fit_classifier(build_classifier(c, "cpu"), data.dataset, y, std::span<const double>(*weights));
      } else {
        fit_classifier(build_classifier(c, "cpu"), data.dataset, y);
      }
    };
  };
  const auto none = [](ClassifierConfig&) {};
  W y = data.y;
  W three = y;
  three[0] = 2.0;
  W ones(40, 1.0);
  W half = y;
  half[1] = 1.5;
  W huge = y;
  huge[2] = 1e15;
  W negative_zero = y;
  negative_zero[0] = -0.0;
  negative_zero[1] = 1.0;
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {fit([](auto& c) { c.n_estimators = 0; }, y), "n_estimators must be positive"},
      {fit([](auto& c) { c.learning_rate = -0.0; }, y), "learning_rate must be positive and finite"},
      {fit([](auto& c) { c.min_gain = -0.0; }, y), "<no error>"},
      {fit([](auto& c) { c.linear_leaf_features = {2}; }, y), "linear_leaf_features contains an out-of-range feature index"},
      {fit([](auto& c) { c.class_weights = {1.0, -1.0}; }, y), "class_weights must be finite and non-negative"},
      {fit(none, W(39, 0.0)), "X row count must match y length"},
      {fit(none, three), "binary_logloss requires exactly two classes"},
      {fit([](auto& c) { c.objective = ClassificationObjective::MulticlassLogLoss; c.class_weights = {1, 2}; }, three),
       "class_weights has length 2, but classifier has 3 classes"},
      {fit(none, ones), "classifier targets must contain at least two classes"},
      {fit(none, half), "classifier targets must be finite non-negative integer class ids"},
      {fit(none, negative_zero), "<no error>"},
      {fit([](auto& c) { c.objective = ClassificationObjective::MulticlassLogLoss; }, huge),
       "classifier class count 1000000000000001 is too large for 40 training rows"},
      {fit([](auto& c) { c.class_weights = {1e300, 1e300}; }, y, W(40, 1e300)),
       "objective weights must be finite and non-negative"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_input_message(c.call), c.message);
}

TEST(ClassifierPredict, InputChecksAndDecisionTies) {
  const auto data = make_classes(60, 2, 9);
  const auto model = fit_classifier(build_classifier(small_classifier_config(ClassificationObjective::BinaryLogLoss, 2), "cpu"),
                                    data.dataset, data.y);
  const Dataset narrow = dataset_from_values(1, 1, {0.5});
  EXPECT_EQ(invalid_input_message([&] { predict_classifier_proba(model, narrow); }), "X has 1 features, but model expects 2");
  ClassifierModel list_model = model;
  list_model.trees[0][0].root = make_branch(Split::SparseListContainsAny{0, {1}, false}, make_leaf(1.0), make_leaf(0.0));
  EXPECT_EQ(invalid_input_message([&] { predict_classifier_proba(list_model, data.dataset); }),
            "prediction requires sparse_sets for a model with list-valued sparse splits");
  ClassifierModel broken = model;
  broken.trees[1].push_back(broken.trees[1][0]);
  EXPECT_NE(invalid_input_message([&] { predict_classifier_proba(broken, data.dataset); }), "<no error>");

  // A model without rounds returns its initial margins; z = 0 decides for the last of equal classes.
  ClassifierModel empty = model;
  empty.trees.clear();
  empty.init_margins = {0.0};
  EXPECT_EQ(compute_classifier_margins(empty, data.dataset)[0], W{0.0});
  EXPECT_EQ(predict_classifier_classes(empty, data.dataset)[0], 1.0);
  EXPECT_EQ(predict_classes_from_probabilities({{0.4, 0.4, 0.2}}, W{0, 1, 2}), W{1.0});
  EXPECT_EQ(predict_classes_from_probabilities({{0.7}}, W{3}), W{3.0});
  // A model without a recorded backend predicts on the CPU exactly as one recording "cpu".
  ClassifierModel unrecorded = model;
  unrecorded.training_config.reset();
  EXPECT_EQ(predict_classifier_proba(unrecorded, data.dataset), predict_classifier_proba(model, data.dataset));
}

TEST(ClassifierFit, ModelsDoNotDependOnTheThreadCount) {
  // Two-coordinate and set splitters run as parallel tasks too; the fold order is fixed.
  const auto data = make_classes(400, 3, 13);
  auto config = small_classifier_config(ClassificationObjective::MulticlassLogLoss, 3);
  config.splitters = {SplitterKind::axis(), SplitterKind::diagonal_2d(), SplitterKind::gaussian_2d(),
                      SplitterKind::sparse_set()};
  const auto booster = build_classifier(config, "cpu");
  std::vector<ClassifierModel> models;
  for (const int threads : {1, 3, 8}) {
    tbb::task_arena arena(threads);
    arena.execute([&] { models.push_back(fit_classifier(booster, data.dataset, data.y)); });
  }
  EXPECT_EQ(models[0], models[1]);
  EXPECT_EQ(models[0], models[2]);
}

TEST(ClassifierKernels, SmallPieces) {
  EXPECT_EQ(class_index_values(0, 3), (W{0.0, 1.0, 2.0}));
  EXPECT_TRUE(class_index_values(3, 3).empty());
  const std::vector<float> p{0.2f, 0.3f, 0.5f};
  const auto g = multiclass_gradients_from_probabilities(p, W{2.0}, W{2.0}, 3);
  EXPECT_NEAR(g[0].gradient, 0.4, 1e-7);
  EXPECT_NEAR(g[0].hessian, 0.32, 1e-7);
  EXPECT_NEAR(g[1].hessian, 0.42, 1e-7);
  EXPECT_NEAR(g[2].gradient, -1.0, 1e-7);
  EXPECT_NEAR(g[2].hessian, 0.5, 1e-7);
  EXPECT_EQ(class_weighted_sample_weights(W{1.0, 2.0}, W{1.0, 0.0}, W{3.0, 5.0}), (W{5.0, 6.0}));
  EXPECT_EQ(matrix_column(W{1, 2, 3, 4, 5, 6}, 3, 1), (W{2.0, 5.0}));
  W m(6, 0.0);
  fill_rows_with(m, W{7.0, 8.0});
  EXPECT_EQ(m, (W{7, 8, 7, 8, 7, 8}));
  EXPECT_EQ(class_index(-1.0), 0u);
  EXPECT_EQ(class_index(std::nan("")), 0u);
  EXPECT_EQ(class_index(1e30), UINT64_MAX);
  EXPECT_EQ(margins_to_probabilities(ScoreTransform::Softmax, W{}), W{});
  const auto sm = margins_to_probabilities(ScoreTransform::Softmax, W{1000.0, 1000.0});
  EXPECT_EQ(sm, (W{0.5, 0.5}));
}

TEST(ClassifierAccelerated, DenseLayerMarginsMatchTheCpu) {
  // The accelerator's own CPU kernels stand in for a device: the input-major weight layout is under test.
  const BackendSelection cpu = core::select_backend_for_operation("cpu", accel::AcceleratorOperation::Dense);
  for (const auto objective : {ClassificationObjective::BinaryLogLoss, ClassificationObjective::MulticlassLogLoss}) {
    const auto data = make_classes(120, objective == ClassificationObjective::BinaryLogLoss ? 2 : 3, 8);
    const auto model = fit_classifier(build_classifier(small_classifier_config(objective, 4), "cpu"), data.dataset, data.y);
    const auto dense = classifier_dense_margins(model, data.dataset, cpu);
    const auto margins = compute_classifier_margins(model, data.dataset);
    ASSERT_EQ(dense.size(), margins.size());
    for (std::size_t i = 0; i < margins.size(); ++i) {
      ASSERT_EQ(dense[i].size(), margins[i].size());
      for (std::size_t k = 0; k < margins[i].size(); ++k) EXPECT_NEAR(dense[i][k], margins[i][k], 1e-5);
    }
  }
  // The accelerated softmax stays on the CPU for the "cpu" backend and for 16383 scores or fewer.
  EXPECT_FALSE(accelerated_row_softmax(cpu, W(3 * 6000, 0.0), 6000, 3));
}

}  // namespace
}  // namespace vantrel::core
