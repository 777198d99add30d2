#include "vantrel/forecasting/backtesting.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string_view>

#include "forecasting/indexed_tasks.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {

namespace js = vantrel::json;

namespace {

void check_indices(const ForecastFrame& frame, std::span<const std::size_t> indices) {
  const std::size_t n = frame.rows().size();
  for (const std::size_t i : indices) {
    if (i >= n) {
      core::throw_invalid_input("forecast frame row index " + std::to_string(i) + " is out of range for " +
                                std::to_string(n) + " rows");
    }
  }
}

// A forecaster forecasts every series it is fitted on, each for the fold's horizon: a series that
// stops (or starts) inside a fold's windows leaves forecasts without actuals or actuals without
// forecasts, and the fold could only fail once it is fitted, on the count of its predictions. The
// short series is named before any fit instead.
void check_fold_coverage(const ForecastFrame& frame, const ForecastFold& fold) {
  const std::vector<ForecastRow>& rows = frame.rows();
  std::map<std::string_view, std::uint64_t> validation_rows;
  for (const std::size_t i : fold.validation_indices) ++validation_rows[rows[i].series_id];
  std::set<std::string_view> trained;
  for (const std::size_t i : fold.train_indices) {
    if (!std::isnan(rows[i].target)) trained.insert(rows[i].series_id);
  }
  const auto refuse = [&](std::string_view series, const std::string& reason) {
    core::throw_invalid_input("fold " + fold.fold_id + " cannot score series " + std::string(series) + ": " + reason);
  };
  for (const std::string_view series : trained) {
    const auto found = validation_rows.find(series);
    const std::uint64_t count = found == validation_rows.end() ? 0 : found->second;
    if (count < fold.horizon) {
      refuse(series, "it has " + std::to_string(count) + " of the " + std::to_string(fold.horizon) +
                         " rows of the validation window " + forecast_timestamp_message_text(fold.validation_start) +
                         " to " + forecast_timestamp_message_text(fold.validation_end) +
                         " (every series a fold trains on needs a row at each validation timestamp)");
    }
  }
  for (const auto& [series, count] : validation_rows) {
    if (trained.count(series) == 0) {
      refuse(series, "it has rows in the validation window but no observed target in the training window");
    }
  }
}

BacktestFoldResult run_fold(const RollingOriginBacktester& backtester, const FoldForecaster& forecast_fold,
                            const ForecastFrame& frame, const ForecastFold& fold) {
  const ForecastFrame training = forecast_frame_subset(frame, fold.train_indices);
  const std::vector<ForecastActual> actuals = fold_validation_actuals(frame, fold.validation_indices);
  const std::vector<ForecastActual> training_actuals = fold_training_actuals(frame, fold.train_indices);
  check_fold_coverage(frame, fold);
  ForecastResult forecast = forecast_fold(training, fold.horizon);
  if (forecast.predictions().size() != actuals.size()) {
    core::throw_invalid_input("fold " + fold.fold_id + " produced " + std::to_string(forecast.predictions().size()) +
                              " predictions for " + std::to_string(actuals.size()) + " validation rows");
  }
  const ForecastMetricSet metrics =
      evaluate_forecast_metrics(forecast.predictions(), actuals, training_actuals, backtester.mase_seasonality());
  return BacktestFoldResult{fold, metrics, std::move(forecast).take_predictions()};
}

}  // namespace

RollingOriginBacktester rolling_origin_backtester_new(RollingOriginSplitter splitter,
                                                      std::optional<std::uint64_t> mase_seasonality) {
  if (mase_seasonality && *mase_seasonality == 0) core::throw_invalid_input("MASE seasonality must be positive");
  return RollingOriginBacktester(std::move(splitter), mase_seasonality);
}

BacktestResult run_rolling_origin_backtest(const RollingOriginBacktester& backtester,
                                           const FoldForecaster& forecast_fold, const ForecastFrame& frame) {
  const std::vector<ForecastFold> folds = rolling_origin_split(backtester.splitter(), frame);
  std::vector<std::optional<BacktestFoldResult>> results(folds.size());
  // Whatever the timing, the lowest failing fold is the one reported.
  detail::run_indexed_tasks(folds.size(),
                            [&](std::size_t i) { results[i] = run_fold(backtester, forecast_fold, frame, folds[i]); });
  BacktestResult result;
  result.folds.reserve(folds.size());
  for (std::optional<BacktestFoldResult>& fold : results) result.folds.push_back(std::move(*fold));
  result.metrics = mean_fold_metrics(result.folds);
  return result;
}

BacktestResult run_rolling_origin_backtest(const RollingOriginBacktester& backtester, const ForecastingModel& model,
                                           const ForecastFrame& frame) {
  const FoldForecaster through_copy = [&model](const ForecastFrame& training, std::uint64_t horizon) {
    const ForecastingModelPtr copy = model.clone();
    copy->fit(training);
    return copy->predict(horizon);
  };
  return run_rolling_origin_backtest(backtester, through_copy, frame);
}

std::vector<ForecastActual> fold_validation_actuals(const ForecastFrame& frame, std::span<const std::size_t> indices) {
  check_indices(frame, indices);
  const std::vector<ForecastRow>& rows = frame.rows();
  std::vector<ForecastTimestamp> timestamps;
  timestamps.reserve(indices.size());
  for (const std::size_t i : indices) timestamps.push_back(rows[i].timestamp);
  std::sort(timestamps.begin(), timestamps.end());
  timestamps.erase(std::unique(timestamps.begin(), timestamps.end()), timestamps.end());
  std::vector<ForecastActual> actuals;
  actuals.reserve(indices.size());
  for (const std::size_t i : indices) {
    const ForecastRow& row = rows[i];
    const auto number = std::lower_bound(timestamps.begin(), timestamps.end(), row.timestamp) - timestamps.begin() + 1;
    actuals.push_back(ForecastActual{row.series_id, row.timestamp, static_cast<std::uint64_t>(number), row.target});
  }
  return actuals;
}

std::vector<ForecastActual> fold_training_actuals(const ForecastFrame& frame, std::span<const std::size_t> indices) {
  check_indices(frame, indices);
  std::vector<ForecastActual> actuals;
  actuals.reserve(indices.size());
  for (const std::size_t i : indices) {
    const ForecastRow& row = frame.rows()[i];
    actuals.push_back(ForecastActual{row.series_id, row.timestamp, 1, row.target});
  }
  return actuals;
}

std::optional<ForecastMetricSet> mean_fold_metrics(std::span<const BacktestFoldResult> folds) {
  if (folds.empty()) return std::nullopt;
  ForecastMetricSet mean;
  double mase_sum = 0.0;
  std::size_t mase_count = 0;
  for (const BacktestFoldResult& fold : folds) {
    mean.mae += fold.metrics.mae;
    mean.rmse += fold.metrics.rmse;
    mean.normalized_rmse += fold.metrics.normalized_rmse;
    mean.wape += fold.metrics.wape;
    mean.smape += fold.metrics.smape;
    mean.bias += fold.metrics.bias;
    if (fold.metrics.mase) {
      mase_sum += *fold.metrics.mase;
      ++mase_count;
    }
  }
  const double n = static_cast<double>(folds.size());
  mean.mae /= n;
  mean.rmse /= n;
  mean.normalized_rmse /= n;
  mean.wape /= n;
  mean.smape /= n;
  mean.bias /= n;
  if (mase_count > 0) mean.mase = mase_sum / static_cast<double>(mase_count);
  return mean;
}

namespace {
void write_fold_result(const BacktestFoldResult& result, js::Writer& w) {
  w.begin_object();
  w.key("fold");
  write_forecast_fold(result.fold, w);
  w.key("metrics");
  write_forecast_metric_set(result.metrics, w);
  w.key("predictions");
  w.begin_array();
  for (const ForecastPrediction& p : result.predictions) write_forecast_prediction(p, w);
  w.end_array();
  w.end_object();
}
}  // namespace

std::string write_backtest_fold_result_json(const BacktestFoldResult& result) {
  std::string out;
  js::Writer w(out);
  write_fold_result(result, w);
  return out;
}

std::string write_backtest_result_json(const BacktestResult& result) {
  std::string out;
  js::Writer w(out);
  w.begin_object();
  w.key("folds");
  w.begin_array();
  for (const BacktestFoldResult& fold : result.folds) write_fold_result(fold, w);
  w.end_array();
  w.key("metrics");
  if (result.metrics) {
    write_forecast_metric_set(*result.metrics, w);
  } else {
    w.write_null();
  }
  w.end_object();
  return out;
}

}  // namespace vantrel::forecasting
