#include "vantrel/forecasting/schema.hpp"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {
namespace {

using testing::daily_panel;
using testing::invalid_input_message;
using testing::row;
using testing::text_of;
using testing::ts;

std::vector<std::string> ids_in_row_order(const ForecastFrame& frame) {
  std::vector<std::string> out;
  for (const ForecastRow& r : frame.rows()) out.push_back(r.series_id + "@" + text_of(r.timestamp));
  return out;
}

TEST(ForecastFrameTest, ValidationMessagesInCheckOrder) {
  const double nan = std::nan("");
  const double inf = INFINITY;
  auto roles = [](std::vector<std::string> s, std::vector<std::string> k, std::vector<std::string> h) {
    ForecastFrameMetadata m;
    m.static_covariates = std::move(s);
    m.known_future_covariates = std::move(k);
    m.historical_covariates = std::move(h);
    return m;
  };
  struct Case {
    const char* name;
    std::vector<ForecastRow> rows;
    ForecastFrameMetadata metadata;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no rows", {}, roles({""}, {}, {}), "forecast frame must contain at least one row"},
      {"empty role name", {row("s", "2024-01-01", 1)}, roles({"a"}, {""}, {}),
       "known_future_covariates must not contain empty column names"},
      // The same-list test comes before the cross-list test for one name.
      {"repeated role name", {row("s", "2024-01-01", 1)}, roles({"a"}, {}, {"b", "a", "b"}),
       "forecast covariate columns must belong to only one role"},
      {"repeated in one list", {row("s", "2024-01-01", 1)}, roles({"a", "a"}, {}, {}),
       "static_covariates must not contain duplicate column names"},
      {"role twice", {row("s", "2024-01-01", 1)}, roles({"a"}, {}, {"a"}),
       "forecast covariate columns must belong to only one role"},
      {"infinite target before missing target", {row("s", "2024-01-01", nan), row("s", "2024-01-02", -inf)}, {},
       "forecast targets must be finite unless allow_missing_targets is enabled"},
      {"infinite target", {row("s", "2024-01-02", -inf)}, {}, "forecast targets must not be infinite"},
      {"empty covariate name", {row("s", "2024-01-01", 1, {{"", 1.0}})}, {},
       "forecast covariate names must not be empty"},
      {"infinite covariate", {row("s", "2024-01-01 06:00", 1, {{"x\"1", inf}})}, {},
       "forecast covariate \"x\\\"1\" for series s at 2024-01-01 06:00:00 must not be infinite"},
      {"missing covariate", {row("", "2024-01-01", 1, {{"a", 1.0}, {"x", nan}})}, {},
       "forecast covariate \"x\" for series __single__ at 2024-01-01 00:00:00 must be finite unless "
       "allow_missing_covariates is enabled"},
      {"duplicate", {row("b", "2024-01-02", 1), row("b", "2024-01-01", 1), row("a", "2024-01-03", 1),
                     row("a", "2024-01-03", 2), row("b", "2024-01-02", 3)},
       {}, "duplicate forecast timestamp 2024-01-03 00:00:00 for series a"},
      {"gap", {row("s", "2024-01-03", 1), row("s", "2024-01-01", 1)}, {},
       "irregular forecast frequency for series s between 2024-01-01 00:00:00 and 2024-01-03 00:00:00; expected "
       "TimeDelta { secs: 86400, nanos: 0 }, observed TimeDelta { secs: 172800, nanos: 0 }"},
      {"fraction", {row("s", "2024-01-01", 1), {"s", ts("2024-01-02T00:00:00.5Z"), 2.0, {}}}, {},
       "irregular forecast frequency for series s between 2024-01-01 00:00:00 and 2024-01-02 00:00:00.500; "
       "expected TimeDelta { secs: 86400, nanos: 0 }, observed TimeDelta { secs: 86400, nanos: 500000000 }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { forecast_frame_new(c.rows, ForecastFrequency::Daily, c.metadata); }),
              c.message)
        << c.name;
  }
}

TEST(ForecastFrameTest, AllowancesAcceptWhatTheyName) {
  ForecastFrameMetadata m;
  m.allow_irregular = true;
  m.allow_missing_targets = true;
  m.allow_missing_covariates = true;
  const ForecastFrame frame = forecast_frame_new(
      {row("s", "2024-01-03", std::nan(""), {{"x", std::nan("")}}), row("s", "2024-01-01", 1)}, ForecastFrequency::Daily, m);
  ASSERT_EQ(frame.rows().size(), 2u);
  EXPECT_TRUE(std::isnan(frame.rows()[1].target));
  // A frame of one row is regular for any frequency; role names need not appear in the rows.
  ForecastFrameMetadata roles;
  roles.static_covariates = {"region"};
  EXPECT_NO_THROW(forecast_frame_new({row("s", "2024-01-01", 1, {{"other", 2.0}})}, ForecastFrequency::Weekly, roles));
}

TEST(ForecastFrameTest, RowsSortedByteWiseAndSeriesAsRanges) {
  const ForecastFrame frame = forecast_frame_with_default_metadata(
      {row("s2", "2024-01-01", 1), row("a", "2024-01-02", 2), row("s10", "2024-01-01", 3), row("B", "2024-01-01", 4),
       row("a", "2024-01-01", 5), row("s1", "2024-01-01", 6)},
      ForecastFrequency::Daily);
  EXPECT_EQ(ids_in_row_order(frame),
            (std::vector<std::string>{"B@2024-01-01T00:00:00", "a@2024-01-01T00:00:00", "a@2024-01-02T00:00:00",
                                      "s1@2024-01-01T00:00:00", "s10@2024-01-01T00:00:00", "s2@2024-01-01T00:00:00"}));
  EXPECT_EQ(forecast_frame_series_ids(frame), (std::vector<std::string>{"B", "a", "s1", "s10", "s2"}));
  ASSERT_EQ(frame.series().size(), 5u);
  EXPECT_EQ(frame.series()[1].begin, 1u);
  EXPECT_EQ(frame.series()[1].end, 3u);
  const auto a = forecast_frame_series_rows(frame, "a");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].target, 5.0);
  EXPECT_EQ(a.data(), frame.rows().data() + 1);  // a view, not a copy
  EXPECT_TRUE(forecast_frame_series_rows(frame, "s").empty());
  EXPECT_TRUE(forecast_frame_is_panel(frame));
}

TEST(ForecastFrameTest, UnnamedSeriesAreOneSeries) {
  const ForecastFrame frame = forecast_frame_from_rows(
      {{"", "2024-01-02", 2.0, {}}, {"", "2024-01-01", 1.0, {}}}, ForecastFrequency::Daily, {});
  EXPECT_EQ(forecast_frame_series_ids(frame), std::vector<std::string>{"__single__"});
  EXPECT_FALSE(forecast_frame_is_panel(frame));
  EXPECT_TRUE(forecast_frame_is_panel(forecast_frame_with_default_metadata({row("x", "2024-01-01", 1)},
                                                                           ForecastFrequency::Daily)));
  EXPECT_EQ(invalid_input_message([] {
              forecast_frame_from_rows({{"a", "2024-01-01", 1.0, {}}, {"a", "nope", 1.0, {}}}, ForecastFrequency::Daily, {});
            }),
            "forecast timestamp \"nope\" is not parseable");
}

TEST(ForecastFrameTest, WeightedRowsMergeIntoTheirWeightedMean) {
  auto build = [](std::vector<ForecastInputRow> rows, std::vector<double> weights, std::optional<std::string_view> column) {
    return forecast_frame_from_weighted_rows(std::move(rows), weights, column, ForecastFrequency::Daily, {});
  };
  const ForecastFrame merged = build({{"s", "2024-01-01", 10.0, {{"w", 1.0}, {"x", 2.0}}},
                                      {"s", "2024-01-02", 5.0, {}},
                                      {"s", "2024-01-01", 20.0, {{"w", 1.0}, {"only", 8.0}}}},
                                     {1.0, 2.0, 3.0}, std::string_view("w"));
  ASSERT_EQ(merged.rows().size(), 2u);
  const ForecastRow& first = merged.rows()[0];
  EXPECT_EQ(first.target, 17.5);
  EXPECT_EQ(first.covariates.find("w")->second, 4.0);     // the group's total weight
  EXPECT_EQ(first.covariates.find("only")->second, 6.0);  // 3 * 8 / 4: rows without it still count
  EXPECT_EQ(first.covariates.find("x")->second, 0.5);
  EXPECT_EQ(merged.rows()[1].target, 5.0);
  // A weight column no row carries adds nothing.
  const ForecastFrame unnamed = build({{"s", "2024-01-01", 10.0, {}}}, {2.0}, std::string_view("weight"));
  EXPECT_TRUE(unnamed.rows()[0].covariates.empty());

  const std::pair<std::vector<double>, const char*> refused[] = {
      {{1.0}, "forecast sample weights length must match rows length"},
      {{1.0, 0.0}, "forecast sample weights must be positive finite values"},
      {{1.0, -1.0}, "forecast sample weights must be positive finite values"},
      {{std::nan(""), 1.0}, "forecast sample weights must be positive finite values"},
      {{INFINITY, 1.0}, "forecast sample weights must be positive finite values"},
  };
  for (const auto& [weights, message] : refused) {
    EXPECT_EQ(invalid_input_message([&] {
                build({{"s", "2024-01-01", 1.0, {}}, {"s", "2024-01-01", 2.0, {}}}, weights, std::nullopt);
              }),
              message);
  }
}

TEST(ForecastFrameTest, InputRowsReportTheFirstUnreadableTimestampWhenTaken) {
  // Timestamps are read as rows arrive, the failure held back until the rows are taken.
  auto take_message = [](const std::vector<std::pair<std::size_t, const char*>>& bad) {
    ForecastInputRows rows;
    for (std::size_t i = 0; i < 5000; ++i) {
      const char* text = "2024-01-01";
      for (const auto& [at, bad_text] : bad) {
        if (at == i) text = bad_text;
      }
      rows.push_back("s" + std::to_string(i), text, 1.0);
    }
    EXPECT_EQ(rows.size(), 5000u);
    return invalid_input_message([&] { std::move(rows).take(); });
  };
  EXPECT_EQ(take_message({{3000, "junk"}, {4000, " "}}), "forecast timestamp \"junk\" is not parseable");
  EXPECT_EQ(take_message({{3000, " "}, {4000, "junk"}}), "forecast timestamp must not be empty");

  ForecastInputRows rows{{"", "2024-01-02T06:00:00+02:00", 2.0, {{"x", 1.0}}}};
  rows.set_covariates({Covariates{{"y", 3.0}}});
  const std::vector<ForecastRow> taken = std::move(rows).take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0], forecast_row_new("__single__", ts("2024-01-02 04:00"), Covariates{{"y", 3.0}}, 2.0));

  // Checks of the arguments come before the held-back failure; checks of the rows after it.
  auto arguments = [] {
    ForecastFrameArguments a;
    a.rows = {{"s", "junk", 1.0, {}}};
    a.frequency = "D";
    a.static_covariates = {""};
    return a;
  };
  ForecastFrameArguments short_covariates = arguments();
  short_covariates.row_covariates = std::vector<Covariates>{};
  ForecastFrameArguments weights_length = arguments();
  weights_length.row_covariates = std::vector<Covariates>{{}};
  weights_length.sample_weights = std::vector<double>{1.0, 1.0};
  ForecastFrameArguments bad_weight = arguments();
  bad_weight.row_covariates = std::vector<Covariates>{{}};
  bad_weight.sample_weights = std::vector<double>{0.0};
  const std::pair<ForecastFrameArguments, const char*> ordered[] = {
      {short_covariates, "row_covariates length must match rows length"},
      {weights_length, "forecast sample weights length must match rows length"},
      {bad_weight, "forecast timestamp \"junk\" is not parseable"},
      {arguments(), "forecast timestamp \"junk\" is not parseable"},
  };
  for (const auto& [a, message] : ordered) {
    EXPECT_EQ(invalid_input_message([&] { build_forecast_frame_from_arguments(a); }), message);
  }
}

TEST(ForecastFrameTest, WeightedGroupsMergeInKeyOrderAcrossSeries) {
  // Groups interleaved across series and out of order: each mean lands in key order, its sums in
  // input order.
  const ForecastFrame merged = forecast_frame_from_weighted_rows(
      {{"b", "2024-01-02", 1.0, {{"x", 1.0}}},
       {"a", "2024-01-02", 2.0, {}},
       {"b", "2024-01-01", 3.0, {}},
       {"b", "2024-01-02", 5.0, {{"x", 3.0}}},
       {"a", "2024-01-01", 7.0, {{"y", 2.0}}},
       {"a", "2024-01-02", 4.0, {{"y", 1.0}}},
       {"b", "2024-01-02", 9.0, {}}},
      std::vector<double>{1.0, 1.0, 2.0, 1.0, 1.0, 3.0, 2.0}, std::nullopt, ForecastFrequency::Daily, {});
  EXPECT_EQ(ids_in_row_order(merged),
            (std::vector<std::string>{"a@2024-01-01T00:00:00", "a@2024-01-02T00:00:00", "b@2024-01-01T00:00:00",
                                      "b@2024-01-02T00:00:00"}));
  const std::vector<ForecastRow>& rows = merged.rows();
  EXPECT_EQ(rows[0].target, 7.0);
  EXPECT_EQ(rows[0].covariates, (Covariates{{"y", 2.0}}));
  EXPECT_EQ(rows[1].target, 3.5);  // (2 + 3 * 4) / 4
  EXPECT_EQ(rows[1].covariates, (Covariates{{"y", 0.75}}));
  EXPECT_EQ(rows[2].target, 3.0);
  EXPECT_TRUE(rows[2].covariates.empty());
  EXPECT_EQ(rows[3].target, 6.0);  // (1 + 5 + 2 * 9) / 4
  EXPECT_EQ(rows[3].covariates, (Covariates{{"x", 1.0}}));
  EXPECT_EQ(merged.series().size(), 2u);
}

TEST(ForecastFrameTest, ConstructorArguments) {
  auto arguments = [] {
    ForecastFrameArguments a;
    a.rows = {{"s", "2024-01-01", 1.0, {}}, {"s", "2024-01-01", 3.0, {}}};
    a.frequency = "D";
    return a;
  };
  ForecastFrameArguments bad_frequency = arguments();
  bad_frequency.frequency = "M";
  bad_frequency.sample_weights = std::vector<double>{1.0, 1.0};
  EXPECT_EQ(invalid_input_message([&] { build_forecast_frame_from_arguments(bad_frequency); }),
            "unsupported forecast frequency \"M\"; expected H, D, or W");
  ForecastFrameArguments weights_alone = arguments();
  weights_alone.sample_weights = std::vector<double>{1.0, 1.0};
  EXPECT_EQ(invalid_input_message([&] { build_forecast_frame_from_arguments(weights_alone); }),
            "sample_weights require row_covariates");
  ForecastFrameArguments short_covariates = arguments();
  short_covariates.row_covariates = std::vector<Covariates>{{}};
  EXPECT_EQ(invalid_input_message([&] { build_forecast_frame_from_arguments(short_covariates); }),
            "row_covariates length must match rows length");
  EXPECT_EQ(invalid_input_message([&] { build_forecast_frame_from_arguments(arguments()); }),
            "duplicate forecast timestamp 2024-01-01 00:00:00 for series s");
  ForecastFrameArguments weighted = arguments();
  weighted.row_covariates = std::vector<Covariates>{{{"w", 0.0}}, {}};
  weighted.sample_weights = std::vector<double>{1.0, 3.0};
  weighted.sample_weight_col = "w";
  const ForecastFrame frame = build_forecast_frame_from_arguments(weighted);
  EXPECT_EQ(frame.rows()[0].target, 2.5);
  EXPECT_EQ(frame.rows()[0].covariates.find("w")->second, 4.0);
}

TEST(ForecastFrameTest, SubsetsResortRevalidateAndCheckPositions) {
  const ForecastFrame frame = daily_panel({"a", "b"}, 4);
  const std::size_t reversed[] = {5, 4, 1, 0};
  const ForecastFrame subset = forecast_frame_subset(frame, reversed);
  EXPECT_EQ(ids_in_row_order(subset),
            (std::vector<std::string>{"a@2024-01-01T00:00:00", "a@2024-01-02T00:00:00", "b@2024-01-01T00:00:00",
                                      "b@2024-01-02T00:00:00"}));
  const std::size_t gap[] = {0, 2};
  EXPECT_NE(invalid_input_message([&] { forecast_frame_subset(frame, gap); }).find("irregular forecast frequency"),
            std::string::npos);
  const std::size_t outside[] = {0, 8};
  EXPECT_EQ(invalid_input_message([&] { forecast_frame_subset(frame, outside); }),
            "forecast frame subset position 8 is out of range for 8 rows");
}

TEST(ForecastFrameTest, MetadataSummaryIsPrettyWithSortedKeys) {
  ForecastFrameMetadata m;
  m.target_col = "y";
  m.historical_covariates = {"h"};
  const ForecastFrame frame = forecast_frame_new({row("b", "2024-01-01", 1), row("a", "2024-01-01", 2)},
                                                 ForecastFrequency::Weekly, m);
  EXPECT_EQ(forecast_frame_metadata_json(frame),
            "{\n"
            "  \"allow_irregular\": false,\n"
            "  \"allow_missing_covariates\": false,\n"
            "  \"allow_missing_targets\": false,\n"
            "  \"frequency\": \"weekly\",\n"
            "  \"historical_covariates\": [\n"
            "    \"h\"\n"
            "  ],\n"
            "  \"is_panel\": true,\n"
            "  \"known_future_covariates\": [],\n"
            "  \"n_rows\": 2,\n"
            "  \"series_id_col\": null,\n"
            "  \"series_ids\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"static_covariates\": [],\n"
            "  \"target_col\": \"y\",\n"
            "  \"timestamp_col\": null\n"
            "}");
}

TEST(CovariatesTest, OrderedByNameLastValueWins) {
  Covariates c{{"b", 1.0}, {"B", 2.0}, {"a", 3.0}, {"b", 4.0}};
  std::vector<std::string> names;
  for (const auto& [name, value] : c) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ(c.find("b")->second, 4.0);
  c.insert_or_assign("A", 5.0);
  c.insert_or_assign("a", 6.0);
  EXPECT_EQ(c.size(), 4u);
  EXPECT_EQ(c.find("a")->second, 6.0);
  EXPECT_EQ(c.begin()->first, "A");
  EXPECT_FALSE(c.contains("z"));
}

}  // namespace
}  // namespace vantrel::forecasting
