#pragma once

// The fit and predict roads of the local forecasters: every series on the process-wide pool, results
// in series-id order, and, when series fail, the error of the lowest series index.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "forecasting/indexed_tasks.hpp"
#include "vantrel/forecasting/local/fitted_series.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"
#include "vantrel/forecasting/result.hpp"

namespace vantrel::forecasting::detail {

// Runs task(i) for i in [0, count) in parallel; rethrows the error of the lowest failing index.
template <class Task>
void for_each_series(std::size_t count, Task&& task) {
  run_indexed_tasks(count, task);
}

// Fits `fit(series id, values)` for every series of the panel.
template <class Record, class Fit>
FittedSeriesSet<Record> fit_each_series(ForecastFrequency frequency, const LocalPanel& panel, Fit&& fit) {
  const SeriesValues& series = panel.series;
  std::vector<Record> records(series.size());
  for_each_series(series.size(), [&](std::size_t s) { records[s] = fit(series.id(s), series.values(s)); });
  FittedSeriesSet<Record> out;
  out.frequency = frequency;
  out.series_ids.reserve(series.size());
  for (std::size_t s = 0; s < series.size(); ++s) out.series_ids.push_back(series.id(s));
  out.last_timestamps = panel.last_timestamps;
  out.records = std::move(records);
  return out;
}

// Where a series' forecasts start: its id and the timestamp its steps are counted from.
struct SeriesOrigin {
  const std::string* series_id = nullptr;
  ForecastTimestamp anchor;
};

// The predictions of steps 1 .. horizon of `count` series, in series order: `origin(s)` gives series
// s's origin and `means(s, span of horizon values)` fills its means. The horizon is positive here.
// Every origin is known before anything is computed, so a horizon whose last step no timestamp can
// hold, or whose predictions no memory can, is refused up front.
template <class Origin, class Means>
ForecastResult predict_series(std::size_t count, ForecastFrequency frequency, std::uint64_t horizon,
                              std::string_view model, Origin&& origin, Means&& means) {
  std::vector<SeriesOrigin> origins;
  std::vector<ForecastTimestamp> anchors;
  origins.reserve(count);
  anchors.reserve(count);
  for (std::size_t s = 0; s < count; ++s) {
    origins.push_back(origin(s));
    anchors.push_back(origins.back().anchor);
  }
  check_forecast_request(frequency, anchors, horizon, sizeof(ForecastPrediction) + sizeof(double));
  const std::size_t h_count = static_cast<std::size_t>(horizon);
  std::vector<ForecastPrediction> predictions(count * h_count);
  for_each_series(count, [&](std::size_t s) {
    std::vector<double> values(h_count);
    means(s, std::span<double>(values));
    for (std::size_t k = 0; k < h_count; ++k) {
      ForecastPrediction& p = predictions[s * h_count + k];
      p.series_id = *origins[s].series_id;
      p.timestamp = advance_timestamp_by_frequency(origins[s].anchor, frequency, k + 1);
      p.horizon = k + 1;
      p.model = std::string(model);
      p.mean = values[k];
    }
  });
  return forecast_result_from_predictions(std::move(predictions));
}

// predict_series over the records of a per-series fit: `means(record, span of horizon means)`.
template <class Record, class Means>
ForecastResult predict_each_series(const FittedSeriesSet<Record>& fitted, std::uint64_t horizon,
                                   std::string_view model, Means&& means) {
  return predict_series(
      fitted.size(), fitted.frequency, horizon, model,
      [&](std::size_t s) { return SeriesOrigin{&fitted.series_ids[s], fitted.last_timestamps[s]}; },
      [&](std::size_t s, std::span<double> out) { means(fitted.records[s], out); });
}

}  // namespace vantrel::forecasting::detail
