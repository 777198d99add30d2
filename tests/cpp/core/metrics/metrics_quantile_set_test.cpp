#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builder_test_support.hpp"
#include "test_support.hpp"
#include "vantrel/core/booster/backend.hpp"
#include "vantrel/core/booster/quantile_set.hpp"

namespace vantrel::core {
namespace {

using testing::invalid_input_message;
using W = std::vector<double>;

TrainingConfig quantile_config() {
  TrainingConfig c = default_training_config();
  c.n_estimators = 20;
  c.learning_rate = 0.2;
  c.min_samples_leaf = 10;
  c.splitters = {SplitterKind::axis()};
  return c;
}

TEST(QuantileSet, FitsOneModelPerLevelAndOrdersEveryRow) {
  const auto data = testing::make_regression(300, 2, 4);
  const QuantileRegressorSet set = fit_quantile_set(data.dataset, data.y, std::nullopt, quantile_config(),
                                                    W{0.1, 0.5, 0.9}, "cpu");
  ASSERT_EQ(set.models.size(), 3u);
  EXPECT_EQ(set.models[0].target_name, "quantile_0.100");
  EXPECT_EQ(set.models[1].target_name, "quantile_0.500");
  EXPECT_EQ(set.models[2].target_name, "quantile_0.900");
  ASSERT_TRUE(set.backend);
  EXPECT_EQ(set.backend->selected, "cpu");
  const auto rows = predict_quantile_set(set, data.dataset);
  ASSERT_EQ(rows.size(), 300u);
  std::size_t below_median = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].quantiles, (W{0.1, 0.5, 0.9}));
    ASSERT_EQ(rows[i].values.size(), 3u);
    EXPECT_LE(rows[i].values[0], rows[i].values[1]);
    EXPECT_LE(rows[i].values[1], rows[i].values[2]);
    below_median += data.y[i] <= rows[i].values[1] ? 1 : 0;
  }
  EXPECT_GT(below_median, 100u);
  EXPECT_LT(below_median, 200u);
  // Without a recorded backend the CPU path gives the same rows.
  QuantileRegressorSet loaded = set;
  loaded.backend.reset();
  EXPECT_EQ(predict_quantile_set(loaded, data.dataset)[7].values, rows[7].values);
  // The accelerated form (here on the accelerator's CPU kernel) sums the same components.
  const auto dense = predict_quantile_set_dense(set, data.dataset, *set.backend);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(dense[i].values[k], rows[i].values[k], 1e-4);
  }
}

TEST(QuantileSet, CrossingPredictionsAreRaisedAndFailuresReported) {
  const auto row = quantile_prediction_row(W{0.1, 0.5, 0.9}, W{2.0, 1.5, 3.0});
  EXPECT_EQ(row.values, (W{2.0, 2.0, 3.0}));
  const auto data = testing::make_regression(50, 2, 4);
  W bad_y = data.y;
  bad_y[3] = INFINITY;
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[&] { fit_quantile_set(data.dataset, data.y, std::nullopt, quantile_config(), W{0.5, 0.5}); },
       "quantiles must be strictly increasing"},
      {[&] { fit_quantile_set(data.dataset, W(49, 0.0), std::nullopt, quantile_config(), W{0.5}); },
       "X row count must match y length"},
      {[&] { fit_quantile_set(data.dataset, bad_y, std::nullopt, quantile_config(), W{0.5}); }, "targets must be finite"},
      {[&] {
         TrainingConfig c = quantile_config();
         c.leaf_predictor = LeafPredictorKind::Linear;
         fit_quantile_set(data.dataset, data.y, std::nullopt, c, W{0.2, 0.8});
       },
       "quantile loss currently requires constant leaves"},
      {[&] { predict_quantile_set(QuantileRegressorSet{}, data.dataset); },
       "quantile regressor set must contain at least one model"},
      {[&] { quantile_prediction_row(W{0.5}, W{NAN}); }, "values must contain only finite values"},
      {[&] { quantile_prediction_row(W{0.5, 0.6}, W{1.0}); }, "quantiles and values must have the same length"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_input_message(c.call), c.message);
}

}  // namespace
}  // namespace vantrel::core
