#include "vantrel/forecasting/result.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::ts;

ForecastPrediction prediction(std::string series, std::uint64_t horizon, double mean, std::string model = "m",
                              std::string_view timestamp = "2024-01-01") {
  return ForecastPrediction{std::move(series), ts(timestamp), horizon, std::move(model), mean};
}

ForecastIntervalPrediction interval(std::string series, double level, double lower = 0.0, double upper = 1.0,
                                    std::string model = "m", std::uint64_t horizon = 1) {
  return ForecastIntervalPrediction{std::move(series), ts("2024-01-01"), horizon, std::move(model), level, lower, upper};
}

ForecastPredictionDetail detail(std::string series, std::string model = "m") {
  ForecastPredictionDetail d;
  d.series_id = std::move(series);
  d.timestamp = ts("2024-01-01");
  d.horizon = 1;
  d.model = std::move(model);
  return d;
}

std::vector<std::string> order_of(const ForecastResult& result) {
  std::vector<std::string> out;
  for (const auto& p : result.predictions()) out.push_back(p.series_id + "/" + p.model + "/" + std::to_string(p.horizon));
  return out;
}

TEST(ForecastResultTest, PredictionRules) {
  EXPECT_EQ(forecast_result_from_predictions({prediction("a", 1, 1.0)}).predictions().size(), 1u);
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::vector<ForecastPrediction> predictions;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "forecast result must contain at least one prediction"},
      {"first failing row decides", {prediction("a", 1, nan), prediction("a", 2, 1.0), prediction("a", 0, 1.0)},
       "forecast means must be finite"},
      {"horizon before mean", {prediction("a", 0, INFINITY)}, "forecast horizon values must be positive"},
      {"duplicate", {prediction("a", 1, 1.0), prediction("b", 1, 1.0), prediction("a", 1, 2.0)},
       "duplicate forecast prediction for series a, timestamp 2024-01-01 00:00:00, horizon 1, model m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { forecast_result_from_predictions(c.predictions); }), c.message) << c.name;
  }
  EXPECT_EQ(invalid_input_message([] { forecast_result_with_intervals({}, {interval("a", 0.5)}); }),
            "forecast result must contain at least one prediction");
}

TEST(ForecastResultTest, CanonicalOrder) {
  const ForecastResult result = forecast_result_from_predictions(
      {prediction("s10", 1, 1), prediction("s2", 1, 1), prediction("s1", 2, 1), prediction("s1", 1, 1, "arima"),
       prediction("s1", 1, 1, "ETS"), prediction("s1", 1, 1, "x", "2023-12-31")});
  EXPECT_EQ(order_of(result), (std::vector<std::string>{"s1/x/1", "s1/ETS/1", "s1/arima/1", "s1/m/2", "s10/m/1",
                                                         "s2/m/1"}));
}

TEST(ForecastResultTest, IntervalRules) {
  auto build = [](std::vector<ForecastIntervalPrediction> intervals) {
    return forecast_result_with_intervals({prediction("a", 1, 0.5), prediction("b", 1, 0.5)}, std::move(intervals));
  };
  struct Case {
    const char* name;
    std::vector<ForecastIntervalPrediction> intervals;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"horizon", {interval("a", 0.5, 0, 1, "m", 0)}, "forecast interval horizon values must be positive"},
      {"level 0", {interval("a", 0.0)}, "forecast interval levels must be finite and in (0, 1)"},
      {"level 1", {interval("a", 1.0)}, "forecast interval levels must be finite and in (0, 1)"},
      {"level NaN", {interval("a", std::nan(""))}, "forecast interval levels must be finite and in (0, 1)"},
      {"bounds", {interval("a", 0.5, -INFINITY, 1)}, "forecast interval bounds must be finite"},
      {"crossed", {interval("a", 0.5, 2, 1)}, "forecast interval lower bounds must not exceed upper bounds"},
      {"other model", {interval("a", 0.5, 0, 1, "n")},
       "forecast interval has no matching prediction for series a, timestamp 2024-01-01 00:00:00, horizon 1, model n"},
      {"values before duplicates", {interval("a", 0.9), interval("a", 0.9), interval("b", 0.5, 3, 1)},
       "forecast interval lower bounds must not exceed upper bounds"},
      {"duplicate level", {interval("a", 0.9), interval("b", 0.9), interval("a", 0.9 + 5e-13)},
       "duplicate forecast interval level 0.9000000000005001 for series a, timestamp 2024-01-01 00:00:00, horizon 1, model m"},
      // Levels whose record labels would coincide or cannot be read back are refused up front.
      {"same label", {interval("a", 0.9), interval("a", 0.9 + 2e-12)},
       "forecast interval levels 0.9 and 0.900000000002 cannot both be written to result records: their labels encode "
       "the same level"},
      {"same label across predictions", {interval("a", 0.9), interval("b", 0.8999999)},
       "forecast interval levels 0.8999999 and 0.9 cannot both be written to result records: their labels encode the "
       "same level"},
      {"label of 1", {interval("a", 0.9999999)},
       "forecast interval level 0.9999999 cannot be written to result records: its label 1 does not encode a level in "
       "(0, 1)"},
      {"label p100", {interval("a", 1.0 - 1e-12)},
       "forecast interval level 0.999999999999 cannot be written to result records: its label p100 does not encode a "
       "level in (0, 1)"},
      {"label p00", {interval("a", 1e-12)},
       "forecast interval level 0.000000000001 cannot be written to result records: its label p00 does not encode a "
       "level in (0, 1)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { build(c.intervals); }), c.message) << c.name;
  }
  const ForecastResult kept = build({interval("b", 0.95, 1, 1), interval("a", 0.8), interval("a", 0.5)});
  ASSERT_EQ(kept.intervals().size(), 3u);
  EXPECT_EQ(kept.intervals()[0].level, 0.5);
  EXPECT_EQ(kept.intervals()[1].level, 0.8);
  EXPECT_EQ(kept.intervals()[2].series_id, "b");
}

TEST(ForecastResultTest, DetailRules) {
  auto with = [](auto change) {
    ForecastPredictionDetail d = detail("a");
    change(d);
    return d;
  };
  auto build = [](std::vector<ForecastPredictionDetail> details) {
    return forecast_result_with_details({prediction("a", 1, 0.5), prediction("b", 1, 0.5)}, {}, std::move(details));
  };
  struct Case {
    const char* name;
    std::vector<ForecastPredictionDetail> details;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"horizon", {with([](auto& d) { d.horizon = 0; })}, "forecast detail horizon values must be positive"},
      {"base mean", {with([](auto& d) { d.base_mean = INFINITY; d.kriging_variance = -1; })},
       "forecast detail base_mean values must be finite"},
      {"NaN variance", {with([](auto& d) { d.kriging_variance = std::nan(""); })},
       "forecast detail kriging_variance values must be finite"},
      {"negative variance", {with([](auto& d) { d.kriging_variance = -1e-300; })},
       "forecast detail kriging_variance values must be nonnegative"},
      {"no prediction", {detail("c")},
       "forecast detail has no matching prediction for series c, timestamp 2024-01-01 00:00:00, horizon 1, model m"},
      {"duplicate", {detail("b"), detail("a"), detail("b")},
       "duplicate forecast detail for series b, timestamp 2024-01-01 00:00:00, horizon 1, model m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { build(c.details); }), c.message) << c.name;
  }
  const ForecastResult kept = build({with([](auto& d) { d.kriging_variance = -0.0; d.series_id = "b"; }), detail("a")});
  ASSERT_EQ(kept.details().size(), 2u);
  EXPECT_EQ(kept.details()[0].series_id, "a");
}

TEST(ForecastResultTest, KeyAndObjectForms) {
  EXPECT_EQ(forecast_key("s", ts("2024-01-05T07:30:00.5Z"), 3, "ets"), "s\x1f" "2024-01-05T07:30:00.500\x1f" "3\x1f" "ets");
  std::string text;
  json::Writer w(text);
  write_forecast_prediction(prediction("s", 2, 1.5), w);
  EXPECT_EQ(text, R"({"series_id":"s","timestamp":"2024-01-01T00:00:00","horizon":2,"model":"m","mean":1.5})");

  ForecastPredictionDetail d = detail("s");
  d.kriging_variance = 2.0;
  d.metadata = json::Value(json::Object{{"z", json::Value(1)}, {"a", json::Value(nullptr)}});
  EXPECT_EQ(json::to_string(write_forecast_prediction_detail_value(d)),
            R"({"horizon":1,"kriging_variance":2.0,"metadata":{"a":null,"z":1},"model":"m","series_id":"s",)"
            R"("timestamp":"2024-01-01T00:00:00"})");

  const ForecastResultLists lists = forecast_result_from_value(json::parse(
      R"({"predictions":[["s","2024-01-01T00:00:00.25",1,"m",1]],"extra":1,)"
      R"("details":[{"series_id":"s","timestamp":"2024-01-01T00:00:00.25","horizon":1,"model":"m","base_mean":null,)"
      R"("component_decomposition":{"k":[1]}}]})"));
  ASSERT_EQ(lists.predictions.size(), 1u);
  EXPECT_EQ(lists.predictions[0].timestamp.nanos, 250'000'000u);
  EXPECT_TRUE(lists.intervals.empty());
  ASSERT_EQ(lists.details.size(), 1u);
  EXPECT_FALSE(lists.details[0].base_mean.has_value());
  EXPECT_TRUE(lists.details[0].component_decomposition.has_value());
  const std::pair<const char*, const char*> refused[] = {
      {R"({"intervals":[]})", "missing field `predictions`"},
      {R"({"predictions":[["s","2024-01-01T00:00:00",1,"m"]]})",
       "invalid length 4, expected struct ForecastPrediction with 5 elements"},
      {R"({"predictions":[],"details":[{"series_id":"s","timestamp":"2024-01-01T00:00:00","horizon":1,"model":"m",)"
       R"("selected_neighbors":null}]})",
       "invalid type: null, expected a sequence"},
      {R"({"predictions":[{"series_id":"s","timestamp":"2024-01-01 00","horizon":1,"model":"m","mean":1}]})",
       R"(forecast timestamp "2024-01-01 00" is not parseable)"},
      {R"("x")", "invalid type: string \"x\", expected struct ForecastResult"},
  };
  for (const auto& [input, message] : refused) {
    try {
      forecast_result_from_value(json::parse(input));
      ADD_FAILURE() << input;
    } catch (const json::JsonError& error) {
      EXPECT_EQ(std::string(error.what()), message) << input;
    }
  }
}

}  // namespace
}  // namespace vantrel::forecasting
