#pragma once

// Read-only views of a fitted market model and the JSON text they reach Python as: rows written
// from their records with the keys in field order, and the explorer document as a generic value
// whose objects keep their keys sorted. All text is compact.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vantrel/geo_st/market/forecast.hpp"
#include "vantrel/geo_st/market/forecaster.hpp"
#include "vantrel/geo_st/market/nowcast.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::geo_st {

struct MarketWeeklyRollupRow {
  std::string lane_id;
  std::int64_t week_start_timestamp = 0;  // the greatest multiple of 7 not above the week's timestamps
  std::uint64_t days = 0;                 // forecast steps of the lane in the week
  double primary = 0.0;                   // means over the steps
  double primary_lower = 0.0;
  double primary_upper = 0.0;
  double secondary = 0.0;  // sum over the steps

  friend bool operator==(const MarketWeeklyRollupRow&, const MarketWeeklyRollupRow&) = default;
};

// Every relationship, lane by lane in lane order; NotFit for a model without lanes.
std::vector<MarketRelationship> collect_market_relationships(const MarketStructureForecaster& model);

// The forecast grouped by lane and week, ordered by lane id (bytes) then week start; fails as the
// forecast does.
std::vector<MarketWeeklyRollupRow> build_market_weekly_rollups(
    const MarketStructureForecaster& model, std::uint64_t horizon,
    std::optional<std::span<const std::vector<double>>> future_calendar);

// {"explanations", "forecasts", "kernels", "lanes", "target_names"}: the nowcast, a forecast with
// the last fitted calendar row for every step, the relationships, the lanes' descriptors (null and
// zeros where the model's lists are shorter) and the target names.
json::Value build_market_explorer_view(const MarketStructureForecaster& model, std::uint64_t horizon);

// Row texts: "[" rows "]", each row an object with its record's keys in field order.
std::string write_market_forecast_rows_json(std::span<const MarketForecastRow> rows);
std::string write_market_weekly_rollup_rows_json(std::span<const MarketWeeklyRollupRow> rows);
std::string write_market_nowcast_rows_json(std::span<const MarketNowcastRow> rows);
std::string write_market_relationships_json(std::span<const MarketRelationship> relationships);
// The explorer document, every object's keys in ascending byte order.
std::string write_market_explorer_json(const json::Value& document);

}  // namespace vantrel::geo_st
