#include "vantrel/geo_st/market/views.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <utility>

#include "forecast_core.hpp"
#include "model_shapes.hpp"
#include "panels.hpp"
#include "view_records.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/market/records_json.hpp"
#include "vantrel/json/codec.hpp"

namespace vantrel::geo_st {

namespace {

// A lane's descriptors as the explorer shows them.
json::Value lane_entry(const MarketStructureForecaster& model, std::size_t i) {
  const auto text_or_null = [&](const std::vector<std::string>& ids) {
    return i < ids.size() ? json::Value(ids[i]) : json::Value(nullptr);
  };
  const LaneCoordinates c = i < model.coordinates.size() ? model.coordinates[i] : LaneCoordinates{};
  const auto number = [](double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); };
  return json::Value(json::Object{{"lane_id", json::Value(model.lane_ids[i])},
                                  {"origin_id", text_or_null(model.origin_ids)},
                                  {"destination_id", text_or_null(model.destination_ids)},
                                  {"origin_x", number(c.origin_x)},
                                  {"origin_y", number(c.origin_y)},
                                  {"destination_x", number(c.destination_x)},
                                  {"destination_y", number(c.destination_y)}});
}

// The forecast rows as json::to_value gives them, converted a block at a time: a long horizon takes
// seconds here, and a stop is answered between blocks.
json::Value forecast_rows_value(const std::vector<MarketForecastRow>& rows) {
  constexpr std::size_t block = 4096;
  json::Array out;
  out.reserve(rows.size());
  for (std::size_t first = 0; first < rows.size(); first += block) {
    accel::check_interrupt();
    const auto begin = rows.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), first + block));
    json::Value part = json::to_value(std::vector<MarketForecastRow>(begin, end));
    for (json::Value& row : part.as_array()) out.push_back(std::move(row));
  }
  return json::Value(std::move(out));
}

}  // namespace

std::vector<MarketRelationship> collect_market_relationships(const MarketStructureForecaster& model) {
  if (model.lane_ids.empty()) throw GeoStError::not_fit();
  std::vector<MarketRelationship> all;
  for (const auto& lane : model.relationships) all.insert(all.end(), lane.begin(), lane.end());
  return all;
}

std::vector<MarketWeeklyRollupRow> build_market_weekly_rollups(
    const MarketStructureForecaster& model, std::uint64_t horizon,
    std::optional<std::span<const std::vector<double>>> future_calendar) {
  const std::vector<MarketForecastRow> forecast = forecast_market(model, horizon, future_calendar);
  // std::string compares bytes as unsigned values, a proper prefix first.
  std::map<std::pair<std::string_view, std::int64_t>, MarketWeeklyRollupRow> weeks;
  for (const MarketForecastRow& row : forecast) {
    const std::int64_t start = row.timestamp - static_cast<std::int64_t>(market::weekly_slot(row.timestamp));
    auto [it, added] = weeks.try_emplace({row.lane_id, start});
    MarketWeeklyRollupRow& week = it->second;
    if (added) {
      week.lane_id = row.lane_id;
      week.week_start_timestamp = start;
    }
    ++week.days;
    week.primary += row.primary;
    week.primary_lower += row.primary_lower;
    week.primary_upper += row.primary_upper;
    week.secondary += row.secondary;
  }
  std::vector<MarketWeeklyRollupRow> rows;
  rows.reserve(weeks.size());
  for (auto& [key, week] : weeks) {
    const double n = static_cast<double>(week.days);
    week.primary /= n;
    week.primary_lower /= n;
    week.primary_upper /= n;
    rows.push_back(std::move(week));
  }
  return rows;
}

json::Value build_market_explorer_view(const MarketStructureForecaster& model, std::uint64_t horizon) {
  if (model.lane_ids.empty()) throw GeoStError::not_fit();
  market::require_model_shapes(model);
  json::Array lanes;
  for (std::size_t i = 0; i < model.lane_ids.size(); ++i) lanes.push_back(lane_entry(model, i));
  const std::vector<MarketForecastRow> forecast = market::explorer_forecast_rows(model, horizon);
  const std::vector<MarketNowcastRow> nowcast = build_market_nowcast_rows(model);
  const std::vector<MarketRelationship> kernels = collect_market_relationships(model);
  // Members moved in, not copied from a list: the forecasts of a long horizon are large.
  json::Object document;
  document.emplace("explanations", json::to_value(nowcast));
  document.emplace("forecasts", forecast_rows_value(forecast));
  document.emplace("kernels", json::to_value(kernels));
  document.emplace("lanes", json::Value(std::move(lanes)));
  document.emplace("target_names", json::to_value(model.target_names));
  return json::Value(std::move(document));
}

std::string write_market_forecast_rows_json(std::span<const MarketForecastRow> rows) {
  return json::to_string(std::vector<MarketForecastRow>(rows.begin(), rows.end()));
}
std::string write_market_weekly_rollup_rows_json(std::span<const MarketWeeklyRollupRow> rows) {
  return json::to_string(std::vector<MarketWeeklyRollupRow>(rows.begin(), rows.end()));
}
std::string write_market_nowcast_rows_json(std::span<const MarketNowcastRow> rows) {
  return json::to_string(std::vector<MarketNowcastRow>(rows.begin(), rows.end()));
}
std::string write_market_relationships_json(std::span<const MarketRelationship> relationships) {
  return json::to_string(std::vector<MarketRelationship>(relationships.begin(), relationships.end()));
}
std::string write_market_explorer_json(const json::Value& document) {
  // As write_value writes it, with a poll every few thousand elements of the arrays in its
  // members: the forecasts of a long horizon take seconds to write.
  std::string out;
  json::Writer writer(out);
  if (!document.is_object()) {
    writer.write_value(document);
    return out;
  }
  writer.begin_object();
  for (const auto& [name, member] : document.as_object()) {
    writer.key(name);
    if (!member.is_array()) {
      writer.write_value(member);
      continue;
    }
    writer.begin_array();
    const json::Array& items = member.as_array();
    for (std::size_t i = 0; i < items.size(); ++i) {
      accel::check_interrupt_every(i, 4096);
      writer.write_value(items[i]);
    }
    writer.end_array();
  }
  writer.end_object();
  return out;
}

}  // namespace vantrel::geo_st
