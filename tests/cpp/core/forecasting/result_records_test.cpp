#include "vantrel/forecasting/result_records.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::ts;

// The message of a failing from_json call, prefixed by the error's kind.
std::string from_json_error(std::string_view text) {
  try {
    forecast_result_from_json(text);
  } catch (const core::ModelError& error) {
    return error.what();
  }
  return "<no error>";
}

ForecastResult sample_result() {
  std::vector<ForecastPrediction> predictions = {
      {"b", ts("2024-01-02"), 1, "m", 3.0},
      {"a", ts("2024-01-05T07:30:00.25Z"), 1, "m", 1.5},
      {"a", ts("2024-01-02"), 2, "m", 2.0},
  };
  std::vector<ForecastIntervalPrediction> intervals = {
      {"a", ts("2024-01-05T07:30:00.25Z"), 1, "m", 0.95, 0.0, 3.0},
      {"a", ts("2024-01-05T07:30:00.25Z"), 1, "m", 0.8, 1.0, 2.0},
      {"b", ts("2024-01-02"), 1, "m", 0.975, 2.0, 4.0},
  };
  ForecastPredictionDetail detail;
  detail.series_id = "b";
  detail.timestamp = ts("2024-01-02");
  detail.horizon = 1;
  detail.model = "m";
  detail.base_mean = 2.5;
  detail.selected_neighbors = {"x"};
  return forecast_result_with_details(std::move(predictions), std::move(intervals), {detail});
}

TEST(ForecastResultRecordsTest, LevelLabels) {
  const std::pair<double, const char*> cases[] = {{0.9, "p90"},       {0.95, "p95"},          {0.05, "p05"},
                                                  {0.5, "p50"},       {0.975, "0_975"},       {0.025, "0_025"},
                                                  {0.1234567, "0_123457"}, {0.9999999, "1"}, {1.0 - 1e-12, "p100"},
                                                  {0.9 + 2e-12, "p90"}};
  for (const auto& [level, label] : cases) EXPECT_EQ(interval_level_label(level), label) << level;
  const std::pair<const char*, std::optional<double>> suffixes[] = {
      {"p97.5", 0.975}, {"0_975", 0.975}, {"0.975", 0.975}, {"p90", 0.9}, {"p100", 1.0}, {"1", 1.0},
      {"P90", std::nullopt}, {"p", std::nullopt}, {"", std::nullopt}, {"_", std::nullopt}, {"0_9e", std::nullopt},
      {"p1e-400", 0.0}, {"1e400", INFINITY}, {"-0_5", -0.5}};
  for (const auto& [suffix, level] : suffixes) EXPECT_EQ(interval_level_from_label(suffix), level) << suffix;
  EXPECT_TRUE(std::isnan(*interval_level_from_label("NaN")));
  EXPECT_EQ(interval_level_from_label("+Infinity"), INFINITY);
}

TEST(ForecastResultRecordsTest, ColumnsAndRecords) {
  const ForecastResult plain = forecast_result_from_predictions({{"a", ts("2024-01-01"), 1, "m", 1.0}});
  EXPECT_EQ(forecast_result_columns(plain),
            (std::vector<std::string>{"series_id", "timestamp", "horizon", "model", "prediction"}));
  EXPECT_EQ(forecast_result_columns(sample_result()),
            (std::vector<std::string>{"series_id", "timestamp", "horizon", "model", "prediction", "prediction_lower_p80",
                                      "prediction_upper_p80", "prediction_lower_p95", "prediction_upper_p95",
                                      "prediction_lower_0_975", "prediction_upper_0_975", "base_mean",
                                      "spatial_correction", "kriging_variance", "selected_neighbors",
                                      "component_decomposition", "metadata"}));
  EXPECT_EQ(forecast_result_to_json(sample_result()).substr(0, 40), "{\n  \"columns\": [\n    \"series_id\",\n    \"t");
  EXPECT_EQ(json::to_string(*forecast_result_records_value(sample_result()).find("records")),
            R"([{"horizon":2,"model":"m","prediction":2.0,"series_id":"a","timestamp":"2024-01-02T00:00:00"},)"
            R"({"horizon":1,"model":"m","prediction":1.5,"prediction_lower_p80":1.0,"prediction_lower_p95":0.0,)"
            R"("prediction_upper_p80":2.0,"prediction_upper_p95":3.0,"series_id":"a",)"
            R"("timestamp":"2024-01-05T07:30:00.250"},)"
            R"({"base_mean":2.5,"horizon":1,"model":"m","prediction":3.0,"prediction_lower_0_975":2.0,)"
            R"("prediction_upper_0_975":4.0,"selected_neighbors":["x"],"series_id":"b","timestamp":"2024-01-02T00:00:00"}])");
}

TEST(ForecastResultRecordsTest, RoundTripKeepsPredictionsIntervalsAndFractions) {
  const ForecastResult original = sample_result();
  const ForecastResult back = forecast_result_from_json(forecast_result_to_json(original));
  EXPECT_EQ(back.predictions(), original.predictions());
  EXPECT_EQ(back.intervals(), original.intervals());
  EXPECT_TRUE(back.details().empty());
  // The object form keeps details.
  const ForecastResult object = forecast_result_from_json(
      R"({"predictions":[{"series_id":"s","timestamp":"2024-01-01T00:00:00","horizon":1,"model":"m","mean":1}],)"
      R"("details":[["s","2024-01-01T00:00:00",1,"m",0.5]]})");
  ASSERT_EQ(object.details().size(), 1u);
  EXPECT_EQ(object.details()[0].base_mean, 0.5);
}

TEST(ForecastResultRecordsTest, RecordsFormRefusals) {
  auto doc = [](std::string record) { return "{\"records\":[" + record + "]}"; };
  const std::string head = R"("series_id":"s","timestamp":"2024-01-01","horizon":1,"model":"m","prediction":1)";
  const std::pair<std::string, std::string> cases[] = {
      {doc("5"), "invalid input: forecast JSON missing series_id"},
      {doc(R"({"series_id":"s","horizon":1})"), "invalid input: forecast JSON missing timestamp"},
      {doc(R"({"series_id":"s","timestamp":"soon"})"), "invalid input: forecast timestamp \"soon\" is not parseable"},
      {doc(R"({"series_id":"s","timestamp":"2024-01-01","horizon":1.0})"), "invalid input: forecast JSON missing horizon"},
      {doc(R"({"series_id":"s","timestamp":"2024-01-01","horizon":-1})"), "invalid input: forecast JSON missing horizon"},
      {doc(R"({"series_id":"s","timestamp":"2024-01-01","horizon":1,"model":"m","prediction":null})"),
       "invalid input: forecast JSON missing prediction"},
      {doc("{" + head + R"(,"prediction_lower_p90":1})"),
       "invalid input: forecast JSON interval p90 must include both lower and upper bounds"},
      {doc("{" + head + R"(,"prediction_lower_p90":1,"prediction_upper_p90":null})"),
       "invalid input: forecast JSON missing prediction_upper_p90"},
      {doc("{" + head + R"(,"prediction_lower_p100":1,"prediction_upper_p100":2})"),
       "invalid input: forecast JSON interval suffix p100 must encode a level in (0, 1)"},
      {doc("{" + head + R"(,"prediction_lower_1":1,"prediction_upper_1":2})"),
       "invalid input: forecast JSON interval suffix 1 must encode a level in (0, 1)"},
      {doc("{" + head + R"(,"prediction_lower_P90":1,"prediction_upper_P90":2})"),
       "invalid input: forecast JSON interval suffix P90 is invalid"},
      {doc("{" + head + R"(,"prediction_lower_":1,"prediction_upper_":2})"),
       "invalid input: forecast JSON interval suffix  is invalid"},
      {doc("{" + head + R"(,"prediction_lower_p90":1,"prediction_upper_p90":2,"prediction_lower_0_9":1,)"
                        R"("prediction_upper_0_9":2})"),
       "invalid input: duplicate forecast interval level 0.9 for series s, timestamp 2024-01-01 00:00:00, horizon 1, "
       "model m"},
      {doc("{" + head + "}," + "{" + head + "}"),
       "invalid input: duplicate forecast prediction for series s, timestamp 2024-01-01 00:00:00, horizon 1, model m"},
      {doc(R"({"series_id":"s","timestamp":"2024-01-01","horizon":0,"model":"m","prediction":1})"),
       "invalid input: forecast horizon values must be positive"},
      {"{\"records\":[]}", "invalid input: forecast result must contain at least one prediction"},
      {R"({"predictions":[]})", "invalid input: forecast result must contain at least one prediction"},
      {R"({"records":[]} x)", "serialization error: trailing characters at line 1 column 16"},
      {R"({"predictions":[{"series_id":"s"}]})", "serialization error: missing field `timestamp`"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(from_json_error(text), message) << text;

  // Integers read as numbers; keys that only resemble interval keys are ignored.
  const ForecastResult read = forecast_result_from_json(
      doc("{" + head + R"(,"prediction_lowerXp90":1,"prediction_lower_p97.5":0,"prediction_upper_p97.5":5})"));
  EXPECT_EQ(read.predictions()[0].mean, 1.0);
  ASSERT_EQ(read.intervals().size(), 1u);
  EXPECT_DOUBLE_EQ(read.intervals()[0].level, 0.975);
}

}  // namespace
}  // namespace vantrel::forecasting
