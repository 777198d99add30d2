#pragma once

// The fit and predict roads of the local forecasters: every series on the process-wide pool, results
// in series-id order, and, when series fail, the error of the lowest series index.

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "vantrel/forecasting/local/fitted_series.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"
#include "vantrel/forecasting/result.hpp"

namespace vantrel::forecasting::detail {

// Runs task(i) for i in [0, count) in parallel; rethrows the error of the lowest failing index.
template <class Task>
void for_each_series(std::size_t count, Task&& task) {
  std::atomic<std::size_t> first_failure{count};
  std::mutex mutex;
  std::exception_ptr error;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      // Series after a failed one no longer matter.
      if (i > first_failure.load(std::memory_order_relaxed)) return;
      try {
        task(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (i < first_failure.load(std::memory_order_relaxed)) {
          first_failure.store(i, std::memory_order_relaxed);
          error = std::current_exception();
        }
        return;
      }
    }
  });
  if (error) std::rethrow_exception(error);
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

// The predictions of steps 1 .. horizon of `count` series, in series order: `series(s, means)` fills
// series s's means (a span of horizon values) and gives its origin. The horizon is positive here.
template <class Series>
ForecastResult predict_series(std::size_t count, ForecastFrequency frequency, std::uint64_t horizon,
                              std::string_view model, Series&& series) {
  check_forecast_size(count, horizon);
  const std::size_t h_count = static_cast<std::size_t>(horizon);
  std::vector<ForecastPrediction> predictions(count * h_count);
  for_each_series(count, [&](std::size_t s) {
    std::vector<double> means(h_count);
    const SeriesOrigin origin = series(s, std::span<double>(means));
    for (std::size_t k = 0; k < h_count; ++k) {
      ForecastPrediction& p = predictions[s * h_count + k];
      p.series_id = *origin.series_id;
      p.timestamp = advance_timestamp_by_frequency(origin.anchor, frequency, k + 1);
      p.horizon = k + 1;
      p.model = std::string(model);
      p.mean = means[k];
    }
  });
  return forecast_result_from_predictions(std::move(predictions));
}

// predict_series over the records of a per-series fit: `means(record, span of horizon means)`.
template <class Record, class Means>
ForecastResult predict_each_series(const FittedSeriesSet<Record>& fitted, std::uint64_t horizon,
                                   std::string_view model, Means&& means) {
  return predict_series(fitted.size(), fitted.frequency, horizon, model, [&](std::size_t s, std::span<double> out) {
    means(fitted.records[s], out);
    return SeriesOrigin{&fitted.series_ids[s], fitted.last_timestamps[s]};
  });
}

}  // namespace vantrel::forecasting::detail
