#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "vantrel/forecasting/codecs.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {
namespace {

using testing::row;
using testing::ts;

// The reader's message (with its position), or "<no error>".
template <class T>
std::string read_error(std::string_view text) {
  try {
    json::from_text<T>(text);
  } catch (const json::JsonError& error) {
    return error.what();
  }
  return "<no error>";
}

bool same_rows(const ForecastFrame& a, const ForecastFrame& b) {
  if (a.rows().size() != b.rows().size()) return false;
  auto same = [](double x, double y) { return (std::isnan(x) && std::isnan(y)) || x == y; };
  for (std::size_t i = 0; i < a.rows().size(); ++i) {
    const ForecastRow& x = a.rows()[i];
    const ForecastRow& y = b.rows()[i];
    if (x.series_id != y.series_id || x.timestamp != y.timestamp || !same(x.target, y.target) ||
        x.covariates.size() != y.covariates.size()) {
      return false;
    }
    for (auto i1 = x.covariates.begin(), i2 = y.covariates.begin(); i1 != x.covariates.end(); ++i1, ++i2) {
      if (i1->first != i2->first || !same(i1->second, i2->second)) return false;
    }
  }
  return true;
}

constexpr const char* kMetadata =
    R"("metadata":{"timestamp_col":null,"target_col":null,"series_id_col":null,"static_covariates":[],)"
    R"("known_future_covariates":[],"historical_covariates":[],"allow_irregular":false,)"
    R"("allow_missing_targets":false,"allow_missing_covariates":false})";

TEST(ForecastFrameJsonTest, RoundTripKeepsMissingValuesAndFractions) {
  ForecastFrameMetadata m;
  m.allow_irregular = true;
  m.allow_missing_targets = true;
  m.allow_missing_covariates = true;
  m.series_id_col = "id";
  const ForecastFrame frame = forecast_frame_new(
      {row("s", "2024-03-01", std::nan(""), {{"z", 2.5}, {"a", std::nan("")}}),
       {"s", ts("2024-03-02T00:00:00.123456789Z"), 0.1, {}}, row("r", "2024-03-01", 1e20)},
      ForecastFrequency::Hourly, m);
  const std::string text = json::to_string(frame);
  EXPECT_EQ(text,
            R"({"rows":[{"series_id":"r","timestamp":"2024-03-01T00:00:00","target":1e+20,"covariates":{}},)"
            R"({"series_id":"s","timestamp":"2024-03-01T00:00:00","target":null,"covariates":{"a":null,"z":2.5}},)"
            R"({"series_id":"s","timestamp":"2024-03-02T00:00:00.123456789","target":0.1,"covariates":{}}],)"
            R"("frequency":"hourly","metadata":{"timestamp_col":null,"target_col":null,"series_id_col":"id",)"
            R"("static_covariates":[],"known_future_covariates":[],"historical_covariates":[],"allow_irregular":true,)"
            R"("allow_missing_targets":true,"allow_missing_covariates":true}})");
  const ForecastFrame back = json::from_text<ForecastFrame>(text);
  EXPECT_TRUE(same_rows(frame, back));
  EXPECT_EQ(back.metadata(), frame.metadata());
  EXPECT_EQ(back.frequency(), ForecastFrequency::Hourly);
  EXPECT_EQ(forecast_frame_series_ids(back), (std::vector<std::string>{"r", "s"}));
  // Null stays refused where the metadata does not allow missing values.
  const std::string strict = std::string(R"({"rows":[{"series_id":"s","timestamp":"2024-03-01T00:00:00","target":null}],)") +
                             R"("frequency":"daily",)" + kMetadata + "}";
  EXPECT_EQ(read_error<ForecastFrame>(strict).rfind("invalid type: null, expected f64", 0), 0u);
}

TEST(ForecastFrameJsonTest, ReaderForms) {
  // Keys in any order, unknown keys ignored, records as arrays, empty ids kept as stored.
  const std::string text = std::string(R"({"note":[1,{"x":2}],"frequency":{"weekly":null},)") + kMetadata +
                           R"(,"rows":[["","2024-03-01T00:00:00",1],{"timestamp":"2024-03-08T00:00:00","series_id":"",)"
                           R"("target":2,"covariates":{"b":1,"a":2,"b":3}}]})";
  const ForecastFrame frame = json::from_text<ForecastFrame>(text);
  ASSERT_EQ(frame.rows().size(), 2u);
  EXPECT_EQ(frame.rows()[0].series_id, "");
  EXPECT_EQ(frame.rows()[1].target, 2.0);
  EXPECT_EQ(frame.rows()[1].covariates, (Covariates{{"a", 2.0}, {"b", 3.0}}));
  EXPECT_EQ(frame.frequency(), ForecastFrequency::Weekly);

  const ForecastFrameMetadata bare = json::from_text<ForecastFrameMetadata>(
      R"({"static_covariates":[],"known_future_covariates":[],"historical_covariates":["h"]})");
  EXPECT_FALSE(bare.allow_irregular);
  EXPECT_FALSE(bare.timestamp_col.has_value());
  EXPECT_EQ(bare.historical_covariates, std::vector<std::string>{"h"});

  const std::pair<std::string, std::string> refused[] = {
      {R"({"known_future_covariates":[],"historical_covariates":[]})", "missing field `static_covariates`"},
      {R"({"static_covariates":[],"known_future_covariates":[],"historical_covariates":[],"allow_irregular":null})",
       "invalid type: null, expected a boolean"},
  };
  for (const auto& [json_text, message] : refused) {
    EXPECT_EQ(read_error<ForecastFrameMetadata>(json_text).rfind(message, 0), 0u) << json_text;
  }
  const std::pair<std::string, std::string> refused_rows[] = {
      {R"({"series_id":"s","timestamp":"2024-03-01 25:00:00","target":1})",
       R"(forecast timestamp "2024-03-01 25:00:00" is not parseable)"},
      {R"({"series_id":"s","timestamp":"2024-03-01T00:00:00.0000000001","target":1})",
       R"(forecast timestamp "2024-03-01T00:00:00.0000000001" is not parseable)"},
      {R"({"series_id":"s","target":1})", "missing field `timestamp`"},
      {R"({"series_id":"s","series_id":"t","timestamp":"2024-03-01T00:00:00","target":1})", "duplicate field `series_id`"},
      {R"(["s","2024-03-01T00:00:00"])", "invalid length 2, expected struct ForecastRow with 4 elements"},
      {R"(5)", "invalid type: integer `5`, expected struct ForecastRow"},
  };
  for (const auto& [json_text, message] : refused_rows) {
    EXPECT_EQ(read_error<ForecastRow>(json_text).rfind(message, 0), 0u) << json_text << " -> " << read_error<ForecastRow>(json_text);
  }
  EXPECT_EQ(read_error<ForecastFrequency>(R"("Daily")").rfind("unknown variant `Daily`, expected one of `hourly`, `daily`, `weekly`", 0),
            0u);
  EXPECT_EQ(read_error<ForecastFrame>("[]").rfind("invalid length 0, expected struct ForecastFrame with 3 elements", 0), 0u);
  EXPECT_EQ(read_error<std::optional<ForecastFrame>>("null"), "<no error>");
}

TEST(ForecastFrameJsonTest, RowsOutOfFrameOrderAreRefused) {
  const std::string text = std::string(R"({"rows":[{"series_id":"b","timestamp":"2024-03-01T00:00:00","target":1},)") +
                           R"({"series_id":"a","timestamp":"2024-03-01T00:00:00","target":1}],"frequency":"daily",)" +
                           kMetadata + "}";
  EXPECT_EQ(read_error<ForecastFrame>(text).rfind(
                "forecast frame rows must be sorted by series id and timestamp without repeats", 0),
            0u);
}

}  // namespace
}  // namespace vantrel::forecasting
