// The scores a classifier fit carries from round to round must be the fitted model's own margins on the
// training rows: the last training log-loss is then exactly the log-loss of the model's predictions.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builder_test_support.hpp"
#include "test_support.hpp"
#include "vantrel/core/booster/classifier.hpp"
#include "vantrel/core/objectives/log_loss.hpp"

namespace vantrel::core {
namespace {

using testing::Lcg;

struct ScoresCase {
  std::string name;
  std::vector<SplitterKind> splitters;
  std::size_t classes;
  bool weighted;
  LeafPredictorKind leaf = LeafPredictorKind::Constant;
};

TEST(ClassifierTrainingScores, LastTrainingLossIsTheModelsLossOnTheTrainingRows) {
  // Features on a coarse grid put many rows exactly on split thresholds.
  constexpr std::size_t rows = 6000, cols = 4;
  Lcg rng(17);
  std::vector<double> v(rows * cols), weights(rows);
  std::vector<double> y2(rows), y3(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    double s = 0.0;
    for (std::size_t c = 0; c < cols; ++c) {
      v[r * cols + c] = std::floor(rng.uniform() * 40.0) / 10.0;
      s += (c % 2 == 0 ? 1.0 : -0.5) * v[r * cols + c];
    }
    s += 1.5 * rng.uniform();
    y2[r] = s > 2.0 ? 1.0 : 0.0;
    y3[r] = s < 1.0 ? 0.0 : (s < 2.5 ? 1.0 : 2.0);
    weights[r] = 0.25 + rng.uniform();
  }
  const Dataset dataset = dataset_from_values(rows, cols, std::move(v));
  const std::vector<ScoresCase> cases = {
      {"binary histogram", {SplitterKind::axis_histogram(64)}, 2, false},
      {"binary histogram weighted", {SplitterKind::axis_histogram(511)}, 2, true},
      {"binary exact axis", {SplitterKind::auto_()}, 2, true},
      {"binary two-coordinate", {SplitterKind::axis(), SplitterKind::diagonal_2d(), SplitterKind::gaussian_2d()}, 2, false},
      {"binary linear leaves", {SplitterKind::axis()}, 2, false, LeafPredictorKind::Linear},
      {"multiclass histogram", {SplitterKind::axis_histogram(128)}, 3, true},
      {"multiclass two-coordinate", {SplitterKind::axis(), SplitterKind::diagonal_2d()}, 3, false},
  };
  for (const ScoresCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClassifierConfig config;
    config.objective =
        c.classes == 2 ? ClassificationObjective::BinaryLogLoss : ClassificationObjective::MulticlassLogLoss;
    config.class_count = c.classes;
    config.n_estimators = 6;
    config.learning_rate = 0.3;
    config.min_gain = 0.0;
    config.splitters = c.splitters;
    config.leaf_predictor = c.leaf;
    if (c.leaf == LeafPredictorKind::Linear) config.linear_leaf_features = {0, 1};
    const std::vector<double>& y = c.classes == 2 ? y2 : y3;
    std::optional<std::span<const double>> sample;
    if (c.weighted) sample = std::span<const double>(weights);
    const ClassifierModel model = fit_classifier(build_classifier(config, "cpu"), dataset, y, sample);

    std::vector<double> flat;
    for (const auto& row : compute_classifier_margins(model, dataset)) flat.insert(flat.end(), row.begin(), row.end());
    const auto objective = make_classification_objective(config.objective, c.classes);
    ASSERT_EQ(model.training_history.size(), 6u);
    EXPECT_EQ(model.training_history.back().value, objective->evaluate(y, flat, std::nullopt).value);
  }
}

}  // namespace
}  // namespace vantrel::core
