#include "vantrel/forecasting/local/fitted.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "vantrel/forecasting/codecs.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {
namespace {

using testing::row;
using testing::ts;

std::string serialization_error(const std::function<void()>& call) {
  try {
    call();
  } catch (const core::ModelError& error) {
    EXPECT_EQ(error.kind(), core::ModelErrorKind::Serialization);
    return error.message();
  }
  return "<no error>";
}

// A fitted state as a fit would leave it: series "a" ends with a missing target.
FittedLocalState sample_state() {
  ForecastFrameMetadata m;
  m.allow_missing_targets = true;
  const ForecastFrame all = forecast_frame_new(
      {row("a", "2024-01-01", 1), row("a", "2024-01-02", 2), row("a", "2024-01-03", std::nan("")),
       row("b", "2024-01-01T00:00:00.5Z", 4)},
      ForecastFrequency::Daily, m);
  std::vector<ForecastRow> observed;
  for (const ForecastRow& r : all.rows()) {
    if (!std::isnan(r.target)) observed.push_back(r);
  }
  FittedLocalState state;
  state.frame = forecast_frame_new(observed, ForecastFrequency::Daily, m);
  for (const SeriesRange& range : state.frame.series()) {
    const auto rows = state.frame.series_rows(range);
    state.history_by_series[state.frame.series_id(range)] = std::vector<ForecastRow>(rows.begin(), rows.end());
  }
  for (const SeriesRange& range : all.series()) {
    state.anchor_timestamp_by_series[all.series_id(range)] = all.series_rows(range).back().timestamp;
  }
  return state;
}

TEST(FittedLocalStateTest, UnfittedForms) {
  std::string out;
  write_naive_forecaster_json({}, out);
  EXPECT_EQ(out, R"({"fitted":null})");
  out.clear();
  write_seasonal_naive_forecaster_json({7, std::nullopt}, out);
  EXPECT_EQ(out, R"({"season_length":7,"fitted":null})");

  EXPECT_EQ(read_naive_forecaster_json("{}"), NaiveForecasterRecord{});
  EXPECT_EQ(read_naive_forecaster_json("[null]  "), NaiveForecasterRecord{});
  EXPECT_EQ(read_naive_forecaster_json(R"({"note":1,"fitted":null})"), NaiveForecasterRecord{});
  EXPECT_EQ(read_seasonal_naive_forecaster_json(R"({"season_length":7})").season_length, 7u);

  const std::pair<std::function<void()>, std::string> refused[] = {
      {[] { read_seasonal_naive_forecaster_json(R"({"fitted":null})"); }, "missing field `season_length` at line 1 column 15"},
      {[] { read_naive_forecaster_json("[]"); }, "invalid length 0, expected struct NaiveForecaster with 1 element at line 1 column 2"},
      {[] { read_seasonal_naive_forecaster_json("[7]"); },
       "invalid length 1, expected struct SeasonalNaiveForecaster with 2 elements at line 1 column 3"},
      {[] { read_naive_forecaster_json(R"({"fitted":null,"fitted":null})"); }, "duplicate field `fitted` at line 1 column 23"},
      {[] { read_naive_forecaster_json("[null,1]"); }, "trailing characters at line 1 column 7"},
      {[] { read_naive_forecaster_json("{} x"); }, "trailing characters at line 1 column 4"},
      {[] { read_naive_forecaster_json("5"); }, "invalid type: integer `5`, expected struct NaiveForecaster at line 1 column 1"},
  };
  for (const auto& [call, message] : refused) EXPECT_EQ(serialization_error(call), message);
}

TEST(FittedLocalStateTest, FittedStateRoundTripsWithMissingTargetsAndFractions) {
  const SeasonalNaiveForecasterRecord record{3, sample_state()};
  std::string text;
  write_seasonal_naive_forecaster_json(record, text);
  EXPECT_NE(text.find(R"("anchor_timestamp_by_series":{"a":"2024-01-03T00:00:00","b":"2024-01-01T00:00:00.500"})"),
            std::string::npos);
  const SeasonalNaiveForecasterRecord back = read_seasonal_naive_forecaster_json(text);
  EXPECT_EQ(back, record);
  ASSERT_TRUE(back.fitted.has_value());
  EXPECT_EQ(back.fitted->history_by_series.at("a").back().timestamp, ts("2024-01-02"));
}

TEST(FittedLocalStateTest, StateChecksOnLoad) {
  const std::string state_text = [] {
    std::string out;
    write_fitted_local_state_json(sample_state(), out);
    return out;
  }();
  // The naive forecaster text holding the state with one piece of it replaced.
  auto replaced = [&](const std::string& from, const std::string& to, std::string text = "") {
    if (text.empty()) text = "{\"fitted\":" + state_text + "}";
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    return text;
  };
  const std::pair<std::string, std::string> refused[] = {
      {replaced(R"(,"anchor_timestamp_by_series":{"a":"2024-01-03T00:00:00","b":"2024-01-01T00:00:00.500"})", ""),
       "missing field `anchor_timestamp_by_series`"},
      {replaced(R"("anchor_timestamp_by_series":{"a":"2024-01-03T00:00:00",)", R"("anchor_timestamp_by_series":{)"),
       "anchor_timestamp_by_series is missing series a"},
      {replaced(R"("history_by_series":{"a":[)", R"("history_by_series":{"z":[)"),
       "history_by_series entry z must hold rows of that series in increasing timestamp order"},
      {replaced(R"("b":[{"series_id":"b","timestamp":"2024-01-01T00:00:00.500","target":4.0,"covariates":{}}])", R"("b":[])"),
       "history_by_series entry b must not be empty"},
      // A missing target in a history is read only where the frame allows missing targets.
      {replaced(R"("allow_missing_targets":true)", R"("allow_missing_targets":false)",
                replaced(R"("b":[{"series_id":"b","timestamp":"2024-01-01T00:00:00.500","target":4.0)",
                         R"("b":[{"series_id":"b","timestamp":"2024-01-01T00:00:00.500","target":null)")),
       "invalid type: null, expected f64"},
  };
  std::string null_history = replaced(R"("b":[{"series_id":"b","timestamp":"2024-01-01T00:00:00.500","target":4.0)",
                                     R"("b":[{"series_id":"b","timestamp":"2024-01-01T00:00:00.500","target":null)");
  EXPECT_NO_THROW(read_naive_forecaster_json(null_history));
  for (const auto& [text, message] : refused) {
    const std::string error = serialization_error([&] { read_naive_forecaster_json(text); });
    EXPECT_EQ(error.substr(0, message.size()), message) << error;
  }
  json::Reader reader("null");
  EXPECT_FALSE(read_optional_fitted_local_state(reader).has_value());
}

}  // namespace
}  // namespace vantrel::forecasting
