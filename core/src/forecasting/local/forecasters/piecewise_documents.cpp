// The samples, quantiles, components and history-components documents of the piecewise linear
// seasonal forecaster: per-series records built in parallel, gathered in series-id order.

#include <cmath>
#include <utility>

#include "forecasting/local/algorithms/piecewise_draws.hpp"
#include "forecasting/local/forecasters/piecewise_series_tasks.hpp"
#include "forecasting/local/forecasters/unfitted.hpp"
#include "forecasting/reservation.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/interrupt.hpp"
#include "vantrel/forecasting/local/algorithms/piecewise_components.hpp"
#include "vantrel/forecasting/local/algorithms/piecewise_forecast.hpp"
#include "vantrel/forecasting/local/forecasters/piecewise_forecaster.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"
#include "vantrel/json/writer.hpp"

namespace vantrel::forecasting {

namespace {

using detail::kUnfitted;

constexpr std::string_view kSampleColumns[] = {"series_id", "timestamp",     "horizon",
                                               "sample",    "prediction",    "mean",
                                               "residual_draw", "coefficient_draw", "trend_draw"};
constexpr std::string_view kQuantileColumns[] = {"series_id", "timestamp", "horizon", "quantile", "prediction", "mean"};
constexpr std::string_view kComponentColumns[] = {
    "series_id",        "timestamp",        "horizon",        "prediction",       "trend",     "adjusted_trend",
    "trend_adjustment_multiplier", "trend_adjustment", "residual_shock", "linear_predictor", "components"};
constexpr std::string_view kHistoryColumns[] = {
    "series_id", "timestamp", "index", "actual", "fitted", "residual", "trend", "adjusted_trend",
    "trend_adjustment_multiplier", "trend_adjustment", "trend_movement", "fitted_movement", "linear_predictor",
    "components"};

using SeriesEntry = std::pair<const std::string, FittedPiecewiseLinearSeasonalSeries>;

std::vector<const SeriesEntry*> series_entries(const FittedPiecewiseLinearSeasonalState& state) {
  std::vector<const SeriesEntry*> out;
  out.reserve(state.series.size());
  for (const SeriesEntry& entry : state.series) out.push_back(&entry);
  return out;
}

// The records of every fitted series, `build(entry)` giving one series' list, concatenated in
// series-id order.
template <class Record, class Build>
std::vector<Record> gather(const FittedPiecewiseLinearSeasonalState& state, Build&& build) {
  const std::vector<const SeriesEntry*> entries = series_entries(state);
  std::vector<std::vector<Record>> per_series(entries.size());
  detail::for_each_series_in_batches(entries.size(), [&](std::size_t s) { per_series[s] = build(*entries[s]); });
  std::size_t total = 0;
  for (const auto& list : per_series) total += list.size();
  std::vector<Record> out;
  detail::reserve_or_bad_alloc(out, total);
  for (auto& list : per_series) std::move(list.begin(), list.end(), std::back_inserter(out));
  return out;
}

// The least text a record of each table takes, for the refusal of tables no memory can hold.
constexpr std::size_t kSampleTextBytes = 120;
constexpr std::size_t kQuantileTextBytes = 80;
constexpr std::size_t kComponentTextBytes = 160;

std::vector<ForecastTimestamp> last_timestamps(const FittedPiecewiseLinearSeasonalState& state) {
  std::vector<ForecastTimestamp> out;
  out.reserve(state.series.size());
  for (const SeriesEntry& entry : state.series) out.push_back(entry.second.last_timestamp);
  return out;
}

json::Value columns_value(std::span<const std::string_view> columns) {
  json::Array out;
  for (const std::string_view c : columns) out.emplace_back(c);
  return json::Value(std::move(out));
}

void write_columns(json::Writer& w, std::span<const std::string_view> columns) {
  w.key("columns");
  w.begin_array();
  for (const std::string_view c : columns) w.write_string(c);
  w.end_array();
}

json::Value sample_value(const PiecewiseSampleRecord& r) {
  json::Object o;
  o["series_id"] = json::Value(r.series_id);
  o["timestamp"] = json::Value(format_forecast_timestamp(r.timestamp));
  o["horizon"] = json::Value(r.horizon);
  o["sample"] = json::Value(r.sample);
  o["prediction"] = json::Value(r.prediction);
  o["mean"] = json::Value(r.mean);
  o["residual_draw"] = json::Value(r.residual_draw);
  o["coefficient_draw"] = json::Value(r.coefficient_draw);
  o["trend_draw"] = json::Value(r.trend_draw);
  return json::Value(std::move(o));
}

// The same object as sample_value, written directly (keys in ascending order).
void write_sample(json::Writer& w, const PiecewiseSampleRecord& r) {
  w.begin_object();
  w.key("coefficient_draw");
  w.write_double(r.coefficient_draw);
  w.key("horizon");
  w.write_integer(r.horizon);
  w.key("mean");
  w.write_double(r.mean);
  w.key("prediction");
  w.write_double(r.prediction);
  w.key("residual_draw");
  w.write_double(r.residual_draw);
  w.key("sample");
  w.write_integer(r.sample);
  w.key("series_id");
  w.write_string(r.series_id);
  w.key("timestamp");
  w.write_string(format_forecast_timestamp(r.timestamp));
  w.key("trend_draw");
  w.write_double(r.trend_draw);
  w.end_object();
}

json::Value quantile_value(const PiecewiseQuantileRecord& r) {
  json::Object o;
  o["series_id"] = json::Value(r.series_id);
  o["timestamp"] = json::Value(format_forecast_timestamp(r.timestamp));
  o["horizon"] = json::Value(r.horizon);
  o["quantile"] = json::Value(r.quantile);
  o["prediction"] = json::Value(r.prediction);
  o["mean"] = json::Value(r.mean);
  return json::Value(std::move(o));
}

void write_quantile(json::Writer& w, const PiecewiseQuantileRecord& r) {
  w.begin_object();
  w.key("horizon");
  w.write_integer(r.horizon);
  w.key("mean");
  w.write_double(r.mean);
  w.key("prediction");
  w.write_double(r.prediction);
  w.key("quantile");
  w.write_double(r.quantile);
  w.key("series_id");
  w.write_string(r.series_id);
  w.key("timestamp");
  w.write_string(format_forecast_timestamp(r.timestamp));
  w.end_object();
}

std::string compact(const json::Value& value) {
  std::string out;
  json::Writer w(out);
  w.write_value(value);
  return out;
}

}  // namespace

// ---- samples ----

namespace {

std::vector<PiecewiseSampleRecord> sample_records(const PiecewiseLinearSeasonalForecaster& forecaster,
                                                  std::uint64_t horizon) {
  require_positive_horizon(horizon);
  const FittedPiecewiseLinearSeasonalState* state = forecaster.fitted();
  if (!state) core::throw_invalid_input(kUnfitted);
  const std::uint64_t samples = forecaster.config().uncertainty_samples;
  if (samples == 0) return {};
  // Per sample of a step: its record, once per series and once gathered, and its text.
  check_forecast_request(state->frame.frequency(), last_timestamps(*state), horizon, 0);
  detail::check_request_size("a samples table",
                             {{state->series.size(), "series"}, {horizon, "steps"}, {samples, "samples"}},
                             2 * sizeof(PiecewiseSampleRecord) + kSampleTextBytes);
  detail::check_trend_draw_room(forecaster.config());
  return gather<PiecewiseSampleRecord>(*state, [&](const SeriesEntry& e) {
    return piecewise_series_sample_records(forecaster.config(), e.first, e.second, state->frame.frequency(), horizon);
  });
}

std::vector<double> quantile_levels(const PiecewiseLinearSeasonalForecaster& forecaster,
                                    std::optional<std::vector<double>> levels) {
  std::vector<double> out = levels ? std::move(*levels) : forecaster.config().quantile_levels;
  validate_piecewise_quantile_levels(out);
  return out;
}

std::vector<PiecewiseQuantileRecord> quantile_records(const PiecewiseLinearSeasonalForecaster& forecaster,
                                                      std::uint64_t horizon, const std::vector<double>& levels) {
  const FittedPiecewiseLinearSeasonalState* state = forecaster.fitted();
  if (!state) core::throw_invalid_input(kUnfitted);
  if (levels.empty()) return {};
  check_forecast_request(state->frame.frequency(), last_timestamps(*state), horizon, 0);
  detail::check_request_size("a quantiles table",
                             {{state->series.size(), "series"}, {horizon, "steps"}, {levels.size(), "levels"}},
                             2 * sizeof(PiecewiseQuantileRecord) + kQuantileTextBytes);
  detail::check_trend_draw_room(forecaster.config());
  return gather<PiecewiseQuantileRecord>(*state, [&](const SeriesEntry& e) {
    return piecewise_series_quantile_records(forecaster.config(), e.first, e.second, state->frame.frequency(), horizon,
                                             levels);
  });
}

std::vector<json::Value> component_records(const PiecewiseLinearSeasonalForecaster& forecaster, std::uint64_t horizon) {
  require_positive_horizon(horizon);
  const FittedPiecewiseLinearSeasonalState* state = forecaster.fitted();
  if (!state) core::throw_invalid_input(kUnfitted);
  check_forecast_request(state->frame.frequency(), piecewise_forecast_anchors(*state), horizon,
                         sizeof(json::Value) + kComponentTextBytes);
  const ForecastFrequency frequency = state->frame.frequency();
  return gather<json::Value>(*state, [&](const SeriesEntry& e) {
    const auto anchor_entry = state->anchor_timestamp_by_series.find(e.first);
    const ForecastTimestamp anchor =
        anchor_entry != state->anchor_timestamp_by_series.end() ? anchor_entry->second : e.second.last_timestamp;
    PiecewiseSeriesPredictor predictor(forecaster.config(), e.first, e.second);
    std::vector<json::Value> records;
    records.reserve(static_cast<std::size_t>(horizon));
    for (std::uint64_t h = 1; h <= horizon; ++h) {
      core::interruption_point();
      const ForecastTimestamp stamp = advance_timestamp_by_frequency(anchor, frequency, h);
      records.push_back(piecewise_future_component_record(predictor, stamp, h));
    }
    return records;
  });
}

std::vector<json::Value> history_records(const PiecewiseLinearSeasonalForecaster& forecaster) {
  const FittedPiecewiseLinearSeasonalState* state = forecaster.fitted();
  if (!state) core::throw_invalid_input(kUnfitted);
  const ForecastFrame& history = state->history_frame ? *state->history_frame : state->frame;
  const std::span<const SeriesRange> runs = history.series();
  std::vector<std::vector<json::Value>> per_series(runs.size());
  detail::for_each_series_in_batches(runs.size(), [&](std::size_t s) {
    per_series[s] = piecewise_history_component_records(state->series, forecaster.config(), history.series_id(runs[s]),
                                                        history.series_rows(runs[s]));
  });
  std::vector<json::Value> out;
  out.reserve(history.rows().size());
  for (auto& list : per_series) std::move(list.begin(), list.end(), std::back_inserter(out));
  return out;
}

json::Value document(std::span<const std::string_view> columns, json::Array records) {
  json::Object out;
  out["columns"] = columns_value(columns);
  out["model"] = json::Value(piecewise_model_name);
  out["records"] = json::Value(std::move(records));
  return json::Value(std::move(out));
}

}  // namespace

json::Value PiecewiseLinearSeasonalForecaster::samples_document(std::uint64_t horizon) const {
  const std::vector<PiecewiseSampleRecord> records = sample_records(*this, horizon);
  json::Array values;
  values.reserve(records.size());
  for (const PiecewiseSampleRecord& r : records) values.push_back(sample_value(r));
  json::Value out = document(kSampleColumns, std::move(values));
  out.as_object()["sample_count"] = json::Value(config_.uncertainty_samples);
  return out;
}

std::string PiecewiseLinearSeasonalForecaster::samples_json(std::uint64_t horizon) const {
  const std::vector<PiecewiseSampleRecord> records = sample_records(*this, horizon);
  std::string out;
  json::Writer w(out);
  w.begin_object();
  write_columns(w, kSampleColumns);
  w.key("model");
  w.write_string(piecewise_model_name);
  w.key("records");
  w.begin_array();
  for (const PiecewiseSampleRecord& r : records) write_sample(w, r);
  w.end_array();
  w.key("sample_count");
  w.write_integer(config_.uncertainty_samples);
  w.end_object();
  return out;
}

json::Value PiecewiseLinearSeasonalForecaster::quantiles_document(std::uint64_t horizon,
                                                                  std::optional<std::vector<double>> levels) const {
  require_positive_horizon(horizon);
  const std::vector<double> chosen = quantile_levels(*this, std::move(levels));
  const std::vector<PiecewiseQuantileRecord> records = quantile_records(*this, horizon, chosen);
  json::Array values;
  values.reserve(records.size());
  for (const PiecewiseQuantileRecord& r : records) values.push_back(quantile_value(r));
  json::Value out = document(kQuantileColumns, std::move(values));
  json::Array level_values;
  for (const double level : chosen) level_values.emplace_back(level);
  out.as_object()["quantile_levels"] = json::Value(std::move(level_values));
  return out;
}

std::string PiecewiseLinearSeasonalForecaster::quantiles_json(std::uint64_t horizon,
                                                              std::optional<std::vector<double>> levels) const {
  require_positive_horizon(horizon);
  const std::vector<double> chosen = quantile_levels(*this, std::move(levels));
  const std::vector<PiecewiseQuantileRecord> records = quantile_records(*this, horizon, chosen);
  std::string out;
  json::Writer w(out);
  w.begin_object();
  write_columns(w, kQuantileColumns);
  w.key("model");
  w.write_string(piecewise_model_name);
  w.key("quantile_levels");
  w.begin_array();
  for (const double level : chosen) w.write_double(level);
  w.end_array();
  w.key("records");
  w.begin_array();
  for (const PiecewiseQuantileRecord& r : records) write_quantile(w, r);
  w.end_array();
  w.end_object();
  return out;
}

json::Value PiecewiseLinearSeasonalForecaster::components_document(std::uint64_t horizon) const {
  std::vector<json::Value> records = component_records(*this, horizon);
  return document(kComponentColumns, json::Array(std::make_move_iterator(records.begin()),
                                                 std::make_move_iterator(records.end())));
}

std::string PiecewiseLinearSeasonalForecaster::components_json(std::uint64_t horizon) const {
  return compact(components_document(horizon));
}

json::Value PiecewiseLinearSeasonalForecaster::history_components_document() const {
  std::vector<json::Value> records = history_records(*this);
  return document(kHistoryColumns, json::Array(std::make_move_iterator(records.begin()),
                                               std::make_move_iterator(records.end())));
}

std::string PiecewiseLinearSeasonalForecaster::history_components_json() const {
  return compact(history_components_document());
}

}  // namespace vantrel::forecasting
