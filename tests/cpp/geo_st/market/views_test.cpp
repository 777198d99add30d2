#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "market/view_records.hpp"
#include "market_test_support.hpp"
#include "vantrel/geo_st/market/views.hpp"

namespace vantrel::geo_st {
namespace {

using testing::error_of;
using testing::frame_error;
using testing::tiny_model;

TEST(MarketViews, WeeklyRollupsGroupByLaneAndWeekInByteOrder) {
  MarketStructureForecaster m = tiny_model();
  m.timestamps = {1, 2};  // the first step, timestamp 3, has slot 3
  const auto forecast = forecast_market(m, 7, std::nullopt);
  const auto rows = build_market_weekly_rollups(m, 7, std::nullopt);
  ASSERT_EQ(rows.size(), 4u);
  const std::vector<std::tuple<std::string, std::int64_t, std::uint64_t>> keys = {
      {"a", 0, 4}, {"a", 7, 3}, {"b", 0, 4}, {"b", 7, 3}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[i].lane_id, std::get<0>(keys[i]));
    EXPECT_EQ(rows[i].week_start_timestamp, std::get<1>(keys[i]));
    EXPECT_EQ(rows[i].days, std::get<2>(keys[i]));
  }
  // Lane a's first week: steps 1..4, forecast rows 0, 2, 4, 6; means, but the secondary summed.
  double primary = 0.0, lower = 0.0, secondary = 0.0;
  for (const std::size_t r : {0u, 2u, 4u, 6u}) {
    primary += forecast[r].primary;
    lower += forecast[r].primary_lower;
    secondary += forecast[r].secondary;
  }
  EXPECT_EQ(rows[0].primary, primary / 4.0);
  EXPECT_EQ(rows[0].primary_lower, lower / 4.0);
  EXPECT_EQ(rows[0].secondary, secondary);
  // Ids compare as bytes, a proper prefix first, whatever the model's lane order.
  MarketStructureForecaster named = testing::tiny_model();
  const std::vector<std::string> ids{"a9", "a10", "a", "a1", "B"};
  named.lane_ids = ids;
  named.hierarchy_groups.assign(5, {});
  named.relationships.assign(5, {});
  for (auto* v : {&named.primary_means, &named.secondary_means, &named.primary_scales, &named.primary_interval_radii,
                  &named.secondary_scales, &named.mix_coefficients, &named.cross_target_couplings}) {
    v->assign(5, 1.0);
  }
  for (auto& row : named.weekly_primary) row.assign(5, 0.0);
  for (auto& row : named.weekly_secondary) row.assign(5, 0.0);
  named.primary_history.assign(2, std::vector<double>(5, 1.0));
  named.secondary_history.assign(2, std::vector<double>(5, 1.0));
  named.primary_observed.assign(2, std::vector<bool>(5, true));
  std::vector<std::string> order;
  for (const auto& row : build_market_weekly_rollups(named, 1, std::nullopt)) order.push_back(row.lane_id);
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "a1", "a10", "a9"}));
  EXPECT_EQ(error_of([&] { build_market_weekly_rollups(m, 0, std::nullopt); }),
            frame_error("forecast horizon must be positive"));
}

TEST(MarketViews, RowTextsKeepFieldOrderAndWriteNullForNonFiniteNumbers) {
  MarketForecastRow row{"a\"", -1, 3, std::numeric_limits<double>::infinity(), 1.0, 2.5, 0.0};
  EXPECT_EQ(write_market_forecast_rows_json(std::vector<MarketForecastRow>{row}),
            R"([{"lane_id":"a\"","timestamp":-1,"horizon":3,"primary":null,"primary_lower":1.0,)"
            R"("primary_upper":2.5,"secondary":0.0}])");
  EXPECT_EQ(write_market_forecast_rows_json({}), "[]");
  EXPECT_EQ(write_market_weekly_rollup_rows_json(std::vector<MarketWeeklyRollupRow>{{"x", 7, 3, 1.0, 0.5, 2.0, 9.0}}),
            R"([{"lane_id":"x","week_start_timestamp":7,"days":3,"primary":1.0,"primary_lower":0.5,)"
            R"("primary_upper":2.0,"secondary":9.0}])");
  MarketStructureForecaster m = tiny_model();
  m.primary_observed[1][1] = false;
  const auto nowcast = build_market_nowcast_rows(m);
  const std::string text = write_market_nowcast_rows_json(nowcast);
  EXPECT_EQ(text.substr(0, text.find(",\"support\"")).find("\"observed_primary\":1"), std::string::npos);
  EXPECT_NE(text.find(R"({"lane_id":"b","timestamp":6,"observed_primary":null,"support":"hierarchy","smoothed_primary":)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("shift":"no_shift","top_relationships":[],"expert_label":null})"), std::string::npos);
  EXPECT_NE(text.find(R"("top_relationships":[{"source_lane_id":"a","target_lane_id":"b","weight":0.8,)"
                      R"("periodic_weights":[1.0,1.0,1.0,1.0,1.0,1.0,1.0],"kinds":["shared_origin"]}])"),
            std::string::npos);
  EXPECT_EQ(write_market_relationships_json(collect_market_relationships(m)),
            R"([{"source_lane_id":"a","target_lane_id":"b","weight":0.8,"periodic_weights":[1.0,1.0,1.0,1.0,1.0,1.0,1.0],)"
            R"("kinds":["shared_origin"]}])");
  m.relationships = {{}, {}};
  EXPECT_EQ(write_market_relationships_json(collect_market_relationships(m)), "[]");
  EXPECT_EQ(error_of([] { collect_market_relationships(new_market_structure_forecaster({})); }),
            "model must be fit before prediction");
}

TEST(MarketViews, ExplorerDocumentSortsEveryObjectsKeys) {
  MarketStructureForecaster m = tiny_model();
  m.origin_ids = {"o"};  // shorter than the lane list: b's origin shows as null
  m.destination_ids = {"d1", "d2"};
  m.coordinates = {{1.0, -2.0, 3.5, 4.0}};  // b has none: zeros
  m.calendar_width = 1;
  m.primary_calendar_weights = {0.1};
  m.secondary_calendar_weights = {-0.1};
  m.last_calendar = {2.0};
  const std::string text = write_market_explorer_json(build_market_explorer_view(m, 2));
  EXPECT_EQ(text.substr(0, 17), R"({"explanations":[)");
  EXPECT_NE(text.find(R"(],"forecasts":[{"horizon":1,"lane_id":"a","primary":)"), std::string::npos);
  EXPECT_NE(text.find(R"(],"kernels":[{"kinds":["shared_origin"],"periodic_weights":[1.0,1.0,1.0,1.0,1.0,1.0,1.0],)"
                      R"("source_lane_id":"a","target_lane_id":"b","weight":0.8}],"lanes":[)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("lanes":[{"destination_id":"d1","destination_x":3.5,"destination_y":4.0,"lane_id":"a",)"
                      R"("origin_id":"o","origin_x":1.0,"origin_y":-2.0},{"destination_id":"d2","destination_x":0.0,)"
                      R"("destination_y":0.0,"lane_id":"b","origin_id":null,"origin_x":0.0,"origin_y":0.0}],)"
                      R"("target_names":["rate","volume"]})"),
            std::string::npos);
  EXPECT_NE(text.find(R"({"expert_label":null,"lane_id":"a","local_or_mix_component":)"), std::string::npos);
  // The forecasts use the last calendar row for every step.
  const std::vector<std::vector<double>> calendar(2, {2.0});
  const auto rows = forecast_market(m, 2, std::span<const std::vector<double>>(calendar));
  const json::Value document = build_market_explorer_view(m, 2);
  EXPECT_EQ(*document.find("forecasts"), json::to_value(rows));
  EXPECT_EQ(error_of([&] { build_market_explorer_view(m, 0); }), frame_error("forecast horizon must be positive"));
  EXPECT_EQ(error_of([] { build_market_explorer_view(new_market_structure_forecaster({}), 1); }),
            "model must be fit before prediction");
  // An infinite forecast is null in the document too.
  m.primary_means[0] = 800.0;
  m.primary_history[0][0] = 800.0;
  const std::string overflow = write_market_explorer_json(build_market_explorer_view(m, 1));
  EXPECT_NE(overflow.find(R"({"horizon":1,"lane_id":"a","primary":null,"primary_lower":null,"primary_upper":null,)"),
            std::string::npos);
}

}  // namespace
}  // namespace vantrel::geo_st
