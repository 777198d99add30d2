#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/local/forecasters/forecaster_test_support.hpp"
#include "vantrel/forecasting/local/forecasters/arima_forecasters.hpp"
#include "vantrel/json/codec.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::means_of;
using testing::series_frame;

TEST(ArimaForecastersTest, ConstructionAndMetadata) {
  EXPECT_EQ(invalid_input_message([] { ArimaForecaster(9, 0, 0); }), "ARIMA p must be <= 8");
  EXPECT_EQ(invalid_input_message([] { ArimaForecaster(9, 3, 9); }), "ARIMA p must be <= 8");
  EXPECT_EQ(invalid_input_message([] { AutoARIMAForecaster(3, 3, 2); }), "max_d must be <= 2 for auto_arima");
  EXPECT_EQ(invalid_input_message([] { AutoARIMAForecaster(9, 3, 9); }), "max_p must be <= 8 for auto_arima");
  EXPECT_EQ(invalid_input_message([] { AutoARIMAForecaster(3, 1, 9); }), "max_q must be <= 8 for auto_arima");
  EXPECT_EQ(json::to_string(ArimaForecaster(1, 0, 0).metadata_json()), R"({"d":0,"model":"arima","p":1,"q":0})");
  EXPECT_EQ(json::to_string(AutoARIMAForecaster(3, 1, 2).metadata_json()),
            R"({"max_d":1,"max_p":3,"max_q":2,"model":"auto_arima","selected_order":null,"validation_scores":[]})");
  EXPECT_EQ(invalid_input_message([] { ArimaForecaster(1, 0, 0).predict(0); }), "forecast horizon must be positive");
  EXPECT_EQ(invalid_input_message([] { AutoARIMAForecaster(1, 0, 0).predict(0); }),
            "forecaster must be fitted before predict");
}

TEST(ArimaForecastersTest, StabilityGate) {
  ArimaForecaster arima(1, 0, 0);
  EXPECT_EQ(invalid_input_message([&] { arima.fit(series_frame({{"a", {1, 2, 4, 8, 16, 32}}})); }),
            "fitted ARIMA(1,0,0) has a non-stationary AR polynomial");
  EXPECT_FALSE(arima.fitted().has_value());
  // phi about 1.5 is within +-1.9, so the explosive fit passes the gate.
  arima.fit(series_frame({{"a", {1, 1.5, 2.25, 3.375, 5.0625, 7.59375}}}));
  ASSERT_TRUE(arima.fitted().has_value());
  EXPECT_NEAR(arima.fitted()->records[0].ar_coefficients[0], 1.5, 1e-6);
  EXPECT_EQ(invalid_input_message([&] { arima.fit(series_frame({{"a", {1, 2, 4, 8, 16, 32}}})); }),
            "fitted ARIMA(1,0,0) has a non-stationary AR polynomial");
  EXPECT_NEAR(means_of(arima.predict(1), "a")[0], 7.59375 * 1.5, 1e-4);  // the earlier fit is kept
}

TEST(ArimaForecastersTest, ForecastsTheRecursion) {
  ArimaForecaster walk(0, 1, 0);
  walk.fit(series_frame({{"a", {1, 3, 2, 4, 3, 5}}, {"b", {5, 7, 6, 8, 7, 9, 8, 10}}}));
  const std::vector<double> a = means_of(walk.predict(3), "a");
  EXPECT_DOUBLE_EQ(a[0], 5.8);
  EXPECT_DOUBLE_EQ(a[2], 7.4);
  const ForecastResult result = walk.predict(2);
  EXPECT_EQ(result.predictions().size(), 4u);
  EXPECT_EQ(result.predictions()[2].series_id, "b");
  EXPECT_EQ(result.predictions()[0].model, "arima");
  EXPECT_EQ(invalid_input_message([&] { walk.fit(series_frame({{"a", {1}}})); }),
            "series a has 1 rows, which cannot support requested ARIMA(0,1,0); maximum supported order is ARIMA(0,0,0)");
}

TEST(ArimaForecastersTest, AutoArimaSelectsRefitsAndLabels) {
  AutoARIMAForecaster automatic(1, 1, 1);
  std::vector<std::pair<std::string, std::vector<double>>> series;
  for (int s = 0; s < 3; ++s) {
    std::vector<double> y;
    for (int t = 0; t < 24; ++t) y.push_back(10.0 + 2.0 * t + s + ((t * 5 + s) % 4) * 0.25);
    series.push_back({"s" + std::to_string(s), y});
  }
  automatic.fit(series_frame(series));
  ASSERT_TRUE(automatic.selected_order().has_value());
  const std::vector<AutoArimaScore>& scores = automatic.validation_scores();
  EXPECT_EQ(scores.size(), 8u);
  const AutoArimaScore* best = nullptr;
  for (const AutoArimaScore& score : scores) {
    if (score.stable && (!best || score.mse < best->mse)) best = &score;
  }
  EXPECT_EQ(*automatic.selected_order(), (ArimaOrder{best->p, best->d, best->q}));
  const ForecastResult result = automatic.predict(2);
  for (const ForecastPrediction& p : result.predictions()) EXPECT_EQ(p.model, "auto_arima");
  ArimaForecaster same(best->p, best->d, best->q);
  same.fit(series_frame(series));
  EXPECT_EQ(means_of(result, "s1"), means_of(same.predict(2), "s1"));
  const json::Value metadata = automatic.metadata_json();
  EXPECT_EQ(metadata.find("validation_scores")->as_array().size(), 8u);
  const json::Value& first = metadata.find("validation_scores")->as_array()[0];
  EXPECT_EQ(json::to_string(*first.find("p")) + json::to_string(*first.find("d")) + json::to_string(*first.find("q")), "000");
  EXPECT_TRUE(first.find("stable")->is_bool());
}

}  // namespace
}  // namespace vantrel::forecasting
