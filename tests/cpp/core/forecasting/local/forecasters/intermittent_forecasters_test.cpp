#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/local/forecasters/forecaster_test_support.hpp"
#include "vantrel/forecasting/intermittent/forecasters.hpp"
#include "vantrel/json/codec.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::means_of;
using testing::series_frame;
using testing::kNaN;

TEST(IntermittentForecastersTest, FixedMethods) {
  const ForecastFrame frame = series_frame({{"a", {0, 0, 3, 0, 5}}, {"z", {0, 0, 0}}});
  CrostonForecaster croston(0.5);
  SbaForecaster sba(0.5);
  TsbForecaster tsb(0.5, 0.5);
  EXPECT_EQ(invalid_input_message([&] { tsb.predict(3); }), "tsb forecaster must be fitted");
  EXPECT_EQ(invalid_input_message([&] { tsb.predict(0); }), "forecast horizon must be positive");
  EXPECT_EQ(json::to_string(tsb.metadata_json()), R"({"alpha":0.5,"beta":0.5,"model":"tsb","series_count":null})");
  croston.fit(frame);
  sba.fit(frame);
  tsb.fit(frame);
  EXPECT_EQ(means_of(croston.predict(2), "a"), (std::vector<double>{1.6, 1.6}));
  EXPECT_DOUBLE_EQ(means_of(sba.predict(1), "a")[0], 1.2);
  EXPECT_EQ(means_of(tsb.predict(1), "a"), (std::vector<double>{2.5}));
  EXPECT_EQ(means_of(croston.predict(2), "z"), (std::vector<double>{0, 0}));
  EXPECT_EQ(croston.predict(1).predictions()[0].model, "croston");
  EXPECT_EQ(json::to_string(croston.metadata_json()), R"({"alpha":0.5,"model":"croston","series_count":2})");
  EXPECT_EQ(invalid_input_message([] { CrostonForecaster(0.0); }), "alpha must be in (0, 1]");
  EXPECT_EQ(invalid_input_message([] { TsbForecaster(0.5, 1.5); }), "beta must be in (0, 1]");
}

TEST(IntermittentForecastersTest, FitMessages) {
  std::vector<double> values = {1, 2, 3, 4, 5, 6, 7, -1};
  CrostonForecaster croston(0.2);
  EXPECT_EQ(invalid_input_message([&] { croston.fit(series_frame({{"a", values}})); }),
            "intermittent demand target at row 7 must be non-negative");
  EXPECT_EQ(invalid_input_message([&] { croston.fit(series_frame({{"a", {1, kNaN, -1}}})); }),
            "croston requires observed finite targets; drop missing target rows or use a model that supports "
            "allow_missing_targets");
  IntermittentDemandForecaster selector(IntermittentDemandConfig{});
  EXPECT_EQ(invalid_input_message([&] { selector.fit(series_frame({{"a", {1, 2}}, {"b", {1}}})); }),
            "intermittent demand selection requires at least two rows per series for a real holdout");
  IntermittentDemandForecaster windowed(IntermittentDemandConfig{5, 0.2, 0.2, 7, IntermittentObjective::Rmse});
  EXPECT_EQ(invalid_input_message([&] { windowed.fit(series_frame({{"a", {1, 2, 3, 4, 5}}})); }),
            "intermittent demand validation_window must be smaller than every series history; minimum history is 5, got 5");
  struct Case {
    IntermittentDemandConfig config;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{std::nullopt, 0.0, 2.0, 0, IntermittentObjective::Rmse}, "alpha must be in (0, 1]"},
      {{std::nullopt, 0.2, 2.0, 0, IntermittentObjective::Rmse}, "beta must be in (0, 1]"},
      {{0, 0.2, 0.2, 0, IntermittentObjective::Rmse}, "intermittent demand ADIDA bucket_size must be positive"},
      {{0, 0.2, 0.2, 7, IntermittentObjective::Rmse}, "intermittent demand validation_window must be positive"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_input_message([&] { IntermittentDemandForecaster{c.config}; }), c.message);
}

TEST(IntermittentForecastersTest, ValidationLosses) {
  const std::vector<double> actual = {0, 2, 4};
  const std::vector<double> forecast = {1, 1, 1};
  EXPECT_DOUBLE_EQ(intermittent_validation_loss(actual, forecast, IntermittentObjective::Rmse), std::sqrt(11.0 / 3.0));
  EXPECT_DOUBLE_EQ(intermittent_validation_loss(actual, forecast, IntermittentObjective::Wape), 5.0 / 6.0);
  EXPECT_DOUBLE_EQ(intermittent_validation_loss(actual, forecast, IntermittentObjective::RmseWape),
                   0.5 * (std::sqrt(11.0 / 3.0) / 2.0 + 5.0 / 6.0));
  const std::vector<double> zeros = {0, 0};
  EXPECT_EQ(intermittent_validation_loss(zeros, std::vector<double>{1, 2}, IntermittentObjective::Wape), 3.0);
  EXPECT_EQ(intermittent_validation_loss(zeros, std::vector<double>{0, 0}, IntermittentObjective::RmseWape), 0.0);
  EXPECT_DOUBLE_EQ(intermittent_validation_loss(zeros, std::vector<double>{1, 1}, IntermittentObjective::RmseWape),
                   0.5 * (1.0 / 1e-12 + 2.0));
}

TEST(IntermittentForecastersTest, SelectorChoices) {
  // "a": demand every other period, then a holdout of two periods; "z": only zeros in training.
  IntermittentDemandForecaster selector(IntermittentDemandConfig{});
  EXPECT_EQ(invalid_input_message([&] { selector.predict(0); }), "forecast horizon must be positive");
  EXPECT_EQ(invalid_input_message([&] { selector.predict(1); }), "intermittent demand forecaster must be fitted");
  selector.fit(series_frame({{"a", {0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4}}, {"z", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}));
  EXPECT_EQ(selector.holdout_length(), 2u);
  const auto& fitted = *selector.fitted();
  EXPECT_EQ(fitted.records[1].method, IntermittentMethod::Zero);
  EXPECT_EQ(fitted.records[1].level, 0.0);
  EXPECT_EQ(fitted.records[1].zero_fraction, 1.0);
  EXPECT_EQ(fitted.records[0].zero_fraction, 0.5);
  // Demand of 4 every second period: Croston's rate is exactly 2 and fits the holdout best (TSB's
  // probability is still below 0.5 after 10 periods); SBA shrinks it.
  EXPECT_EQ(fitted.records[0].method, IntermittentMethod::Croston);
  EXPECT_EQ(fitted.records[0].level, 2.0);
  const ForecastResult result = selector.predict(2);
  EXPECT_EQ(means_of(result, "a"), (std::vector<double>{2, 2}));
  EXPECT_EQ(result.predictions()[0].model, "intermittent_demand");
  const std::string metadata = json::to_string(selector.metadata_json());
  EXPECT_NE(metadata.find(R"("validation_window":2)"), std::string::npos);
  EXPECT_NE(metadata.find(R"({"level":2.0,"method":"croston","series_id":"a","validation_loss":)"), std::string::npos);
  EXPECT_EQ(json::to_string(IntermittentDemandForecaster(IntermittentDemandConfig{}).metadata_json()),
            R"({"adida_bucket_size":7,"alpha":0.2,"beta":0.2,"model":"intermittent_demand","objective":"rmse",)"
            R"("series":null,"validation_window":null})");
}

TEST(IntermittentForecastersTest, TiesGoToTheLowerMethodCodeAndAdidaNeedsABucket) {
  // A constant demand of 3: Croston, SBA-free TSB (beta 1) and ADIDA all forecast 3 exactly, so they
  // tie at zero loss and Croston, the lowest code among them, wins.
  IntermittentDemandForecaster selector(IntermittentDemandConfig{1, 0.5, 1.0, 2, IntermittentObjective::Rmse});
  selector.fit(series_frame({{"a", {3, 3, 3, 3, 3}}}));
  EXPECT_EQ(selector.fitted()->records[0].method, IntermittentMethod::Croston);
  EXPECT_EQ(selector.fitted()->records[0].validation_loss, 0.0);
  // With 6 training values and buckets of 7 ADIDA is never offered; every other method is.
  IntermittentDemandForecaster short_bucket(IntermittentDemandConfig{1, 0.2, 0.2, 7, IntermittentObjective::Rmse});
  short_bucket.fit(series_frame({{"a", {0, 0, 0, 0, 0, 7, 0}}}));
  EXPECT_NE(short_bucket.fitted()->records[0].method, IntermittentMethod::Adida);
  // Lengths without a window: 12 rows give 2, 100 rows give 8, 4 rows give 1.
  for (const auto& [length, expected] : std::vector<std::pair<std::size_t, std::uint64_t>>{{12, 2}, {100, 8}, {4, 1}}) {
    IntermittentDemandForecaster automatic(IntermittentDemandConfig{});
    automatic.fit(series_frame({{"a", std::vector<double>(length, 1.0)}}));
    EXPECT_EQ(automatic.holdout_length(), expected);
  }
}

}  // namespace
}  // namespace vantrel::forecasting
