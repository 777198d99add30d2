#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/local/algorithms/piecewise_test_support.hpp"
#include "vantrel/forecasting/local/algorithms/piecewise_components.hpp"
#include "vantrel/forecasting/local/algorithms/piecewise_design.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {
namespace {

using testing::bare_config;
using testing::invalid_input_message;
using testing::ts;

using testing::kNaN;

std::string text(const json::Value& value) {
  std::string out;
  json::Writer w(out);
  w.write_value(value);
  return out;
}

double number(const json::Value& object, const char* key) { return object.find(key)->as_number(); }

TEST(PiecewiseComponentsTest, EmptyGroupsAreNegativeZero) {
  PiecewiseLinearSeasonalConfig config = bare_config();
  config.weekly_fourier_order = 1;
  const std::vector<double> coefficients = {2.0, 0.5, 3.0, -1.0};
  const std::vector<double> row = {1.0, 4.0, 0.5, 0.25};
  const json::Value out = decompose_piecewise_components(coefficients, row, 0, config);
  EXPECT_EQ(text(out),
            R"({"changepoint_delta":-0.0,"daily":-0.0,"event_total":-0.0,"event_window_offsets":{},"events":{},)"
            R"("non_trend_total":1.25,"regressor_total":-0.0,"regressors":{},"seasonal_total":1.25,)"
            R"("trend_linear":4.0,"weekly":1.25,"yearly":-0.0})");
  EXPECT_EQ(invalid_input_message([&] {
              decompose_piecewise_components(coefficients, std::vector<double>{1.0, 4.0, 0.5}, 0, config);
            }),
            "piecewise seasonal component decomposition received mismatched feature dimensions");
}

TEST(PiecewiseComponentsTest, EventsRegressorsAndTotals) {
  PiecewiseLinearSeasonalConfig config = bare_config();
  config.custom_seasonalities = {PiecewiseLinearSeasonality{"month", 30.0, 1, std::nullopt, std::nullopt, std::nullopt}};
  config.events = {PiecewiseLinearEvent{"promo", ts("2024-01-05"), 0, 1}, PiecewiseLinearEvent{"promo", ts("2024-02-05"), 0, 1},
                   PiecewiseLinearEvent{"close", ts("2024-03-01"), -2, -2}};
  config.extra_regressors = {"price", "temp"};
  // intercept, slope, hinge | month sin, cos | close[-2], promo[0], promo[1] | price, temp
  const std::vector<double> coefficients = {1.0, 2.0, 3.0, 0.5, 0.25, 4.0, 1.5, 2.5, -1.0, kNaN};
  const std::vector<double> row = {1.0, 2.0, 1.0, 2.0, 4.0, 1.0, 1.0, 1.0, 3.0, 1.0};
  const json::Value out = decompose_piecewise_components(coefficients, row, 1, config);
  EXPECT_EQ(number(out, "trend_linear"), 1.0 + 4.0 + 3.0);
  EXPECT_EQ(number(out, "changepoint_delta"), 3.0);
  EXPECT_EQ(number(out, "month"), 2.0);
  EXPECT_EQ(text(*out.find("events")), R"({"close":4.0,"promo":4.0})");
  EXPECT_EQ(text(*out.find("event_window_offsets")), R"({"close[-2]":4.0,"promo[0]":1.5,"promo[1]":2.5})");
  EXPECT_EQ(text(*out.find("regressors")), R"({"price":-3.0,"temp":null})");
  EXPECT_EQ(number(out, "seasonal_total"), 2.0);
  EXPECT_EQ(number(out, "event_total"), 8.0);
  EXPECT_EQ(number(out, "regressor_total"), -3.0);
  EXPECT_EQ(number(out, "non_trend_total"), 7.0);
}

// A fitted series of the line 2 + 0.5 t with weekly pairs, from 2024-01-01 to 2024-01-10.
FittedPiecewiseLinearSeasonalSeries weekly_series() {
  FittedPiecewiseLinearSeasonalSeries s;
  s.start_timestamp = ts("2024-01-01");
  s.last_timestamp = ts("2024-01-10");
  s.last_elapsed_days = 9.0;
  s.coefficients = {2.0, 0.5, 0.3, -0.2};
  s.feature_count = 4;
  s.residuals = std::vector<double>(10, 0.1);
  return s;
}

TEST(PiecewiseComponentsTest, FutureRecords) {
  PiecewiseLinearSeasonalConfig config = bare_config();
  config.weekly_fourier_order = 1;
  const FittedPiecewiseLinearSeasonalSeries s = weekly_series();
  const ForecastTimestamp stamp = ts("2024-01-11");  // t = 10: trend 7
  const json::Value plain = piecewise_future_component_record(s, "s", stamp, 1, 10.0, config);
  PiecewiseSeriesPredictor predictor(config, "s", s);
  const PiecewiseStepParts parts = predictor.step(stamp, 1);
  // ((fitted + K trend) - trend) + shock and (fitted + (K trend - trend)) + shock: equal up to rounding.
  EXPECT_NEAR(number(plain, "prediction"), parts.forecast.mean, 1e-12);
  EXPECT_EQ(number(plain, "prediction"), parts.fitted);
  EXPECT_EQ(number(plain, "trend"), 7.0);
  EXPECT_EQ(number(plain, "adjusted_trend"), 7.0);
  EXPECT_EQ(number(plain, "trend_adjustment_multiplier"), 1.0);
  EXPECT_EQ(number(plain, "trend_adjustment"), 0.0);
  EXPECT_EQ(number(plain, "residual_shock"), 0.0);
  EXPECT_EQ(plain.find("horizon")->as_unsigned(), 1u);
  EXPECT_EQ(plain.find("timestamp")->as_string(), "2024-01-11T00:00:00");
  EXPECT_EQ(plain.find("component_scale")->as_string(), "prediction");
  const json::Value& components = *plain.find("components");
  EXPECT_NEAR(number(components, "trend_linear") + number(components, "non_trend_total"),
              number(plain, "linear_predictor"), 1e-12);

  config.trend_adjustments = {{1, 2.0}};
  const json::Value adjusted = piecewise_future_component_record(s, "s", stamp, 1, 10.0, config);
  EXPECT_EQ(number(adjusted, "adjusted_trend"), 14.0);
  EXPECT_EQ(number(adjusted, "trend_adjustment"), 7.0);
  EXPECT_EQ(number(adjusted, "prediction"), number(plain, "prediction") + 7.0);
  const json::Value second = piecewise_future_component_record(s, "s", ts("2024-01-12"), 2, 11.0, config);
  EXPECT_EQ(number(second, "trend_adjustment_multiplier"), 1.0);

  PiecewiseLinearSeasonalConfig logistic = config;
  logistic.trend_adjustments.clear();
  logistic.growth = PiecewiseLinearGrowth::Logistic;
  logistic.cap = 10.0;
  const json::Value curve = piecewise_future_component_record(s, "s", stamp, 1, 10.0, logistic);
  EXPECT_EQ(curve.find("component_scale")->as_string(), "logistic_linear_predictor");
  EXPECT_EQ(number(curve, "trend_linear"), 7.0);
  EXPECT_EQ(number(curve, "trend"), piecewise_logistic_transform(7.0, 10.0, 0.0));
  EXPECT_EQ(number(curve, "prediction"), piecewise_logistic_transform(number(curve, "linear_predictor"), 10.0, 0.0));
}

TEST(PiecewiseComponentsTest, HistoryRecords) {
  PiecewiseLinearSeasonalConfig config = bare_config();
  config.weekly_fourier_order = 1;
  const std::map<std::string, FittedPiecewiseLinearSeasonalSeries> fitted = {{"s", weekly_series()}};
  const std::vector<ForecastRow> rows = {ForecastRow{"s", ts("2024-01-01"), 3.0, {}},
                                         ForecastRow{"s", ts("2024-01-02"), kNaN, {}},
                                         ForecastRow{"s", ts("2024-01-03"), 4.0, {}}};
  const std::vector<json::Value> records = piecewise_history_component_records(fitted, config, "s", rows);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[0].find("trend_movement")->is_null());
  EXPECT_TRUE(records[0].find("fitted_movement")->is_null());
  EXPECT_EQ(number(records[1], "trend_movement"), 0.5);
  EXPECT_TRUE(records[1].find("actual")->is_null());
  EXPECT_TRUE(records[1].find("residual")->is_null());
  EXPECT_TRUE(records[1].find("fitted")->is_number());
  EXPECT_EQ(number(records[2], "residual"), 4.0 - number(records[2], "fitted"));
  EXPECT_EQ(records[2].find("index")->as_unsigned(), 2u);
  EXPECT_EQ(number(records[2], "trend_adjustment"), 0.0);
  EXPECT_EQ(number(records[2], "adjusted_trend"), number(records[2], "trend"));
  EXPECT_EQ(records[0].find("residual_shock"), nullptr);
  EXPECT_EQ(piecewise_history_component_records(fitted, config, "s", std::span(rows).first(1)).size(), 1u);
  EXPECT_EQ(invalid_input_message([&] { piecewise_history_component_records(fitted, config, "t", rows); }),
            "missing fitted piecewise linear seasonal state for series t");
}

}  // namespace
}  // namespace vantrel::forecasting
