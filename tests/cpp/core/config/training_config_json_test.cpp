// Runs only when the JSON layer is part of the build.
#if __has_include("vantrel/json/value.hpp")

#include <limits>

#include <gtest/gtest.h>

#include "vantrel/core/config/training_config_json.hpp"

namespace vantrel::core {
namespace {

TEST(TrainingConfigJsonTest, DefaultConfiguration) {
  const json::Value value = training_config_to_json_value(default_training_config());
  const auto& object = value.as_object();
  ASSERT_EQ(object.size(), 18u);
  const char* sorted[] = {"constant_lambda_l2", "fuzzy", "fuzzy_bandwidth", "fuzzy_kernel", "graph_leaf_smoothing",
                          "graph_split_regularization", "interaction_constraints", "leaf_predictor", "learning_rate",
                          "linear_lambda_l2", "linear_leaf_features", "loss", "max_depth", "min_gain",
                          "min_samples_leaf", "monotonic_constraints", "n_estimators", "splitters"};
  std::size_t i = 0;
  for (const auto& [key, unused] : object) EXPECT_EQ(key, sorted[i++]);
  EXPECT_EQ(object.at("splitters"), json::Value(json::Array{json::Value("Auto")}));
  EXPECT_EQ(object.at("loss"), json::Value("L2"));
  EXPECT_EQ(object.at("leaf_predictor"), json::Value("Constant"));
  EXPECT_EQ(object.at("fuzzy_kernel"), json::Value("Linear"));
  EXPECT_EQ(object.at("monotonic_constraints"), json::Value(json::Array{}));
  EXPECT_TRUE(object.at("graph_leaf_smoothing").is_null());
  EXPECT_TRUE(object.at("graph_split_regularization").is_null());
  EXPECT_EQ(object.at("n_estimators"), json::Value(100));
}

TEST(TrainingConfigJsonTest, VariantsAndNonFiniteNumbers) {
  TrainingConfig config;
  config.learning_rate = std::numeric_limits<double>::quiet_NaN();
  config.splitters = {SplitterKind::periodic(24.0), SplitterKind::axis_histogram(64)};
  config.loss = LossConfig::quantile(0.9);
  config.monotonic_constraints = {-1, 0, 1};
  const auto object = training_config_to_json_value(config).as_object();
  EXPECT_TRUE(object.at("learning_rate").is_null());
  const auto& splitters = object.at("splitters").as_array();
  EXPECT_EQ(splitters[0].as_object().at("Periodic").as_object().at("period"), json::Value(24.0));
  EXPECT_EQ(splitters[1].as_object().at("AxisHistogram").as_object().at("bins"), json::Value(64));
  EXPECT_EQ(object.at("loss").as_object().at("Quantile").as_object().at("alpha"), json::Value(0.9));
  EXPECT_EQ(object.at("monotonic_constraints").as_array()[0], json::Value(-1));
  EXPECT_EQ(loss_config_to_json_value(LossConfig::huber(2.0)).as_object().at("Huber").as_object().at("delta"),
            json::Value(2.0));
  EXPECT_EQ(loss_config_to_json_value(LossConfig::l1()), json::Value("L1"));
}

}  // namespace
}  // namespace vantrel::core

#endif
