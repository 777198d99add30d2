#pragma once

// Rolling-origin backtesting: a forecaster fitted afresh on every fold's training frame, its
// forecast of the fold's horizon scored against the fold's validation rows. Folds run in parallel
// on the process-wide worker pool; results come back in fold order, and when folds fail the lowest
// failing fold's error is reported. The given model is never changed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vantrel/forecasting/metrics.hpp"
#include "vantrel/forecasting/model.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/forecasting/splitters.hpp"

namespace vantrel::forecasting {

class RollingOriginBacktester {
 public:
  const RollingOriginSplitter& splitter() const noexcept { return splitter_; }
  std::optional<std::uint64_t> mase_seasonality() const noexcept { return mase_seasonality_; }

 private:
  friend RollingOriginBacktester rolling_origin_backtester_new(RollingOriginSplitter, std::optional<std::uint64_t>);
  RollingOriginBacktester(RollingOriginSplitter splitter, std::optional<std::uint64_t> mase_seasonality)
      : splitter_(std::move(splitter)), mase_seasonality_(mase_seasonality) {}

  RollingOriginSplitter splitter_;
  std::optional<std::uint64_t> mase_seasonality_;
};

// "MASE seasonality must be positive" for a seasonality of 0.
RollingOriginBacktester rolling_origin_backtester_new(RollingOriginSplitter splitter,
                                                      std::optional<std::uint64_t> mase_seasonality);

struct BacktestFoldResult {
  ForecastFold fold;
  ForecastMetricSet metrics;
  std::vector<ForecastPrediction> predictions;  // the fold forecast's point predictions, in its order
};

struct BacktestResult {
  std::vector<BacktestFoldResult> folds;
  std::optional<ForecastMetricSet> metrics;  // the mean over the folds; absent without folds
};

// Fits a fresh forecaster on a fold's training frame and forecasts `horizon` steps. Called from
// several worker threads at once, one call per fold: it must not change shared state.
using FoldForecaster = std::function<ForecastResult(const ForecastFrame& training, std::uint64_t horizon)>;

// Every fold through a clone of the model (fit on the training frame, then predict).
BacktestResult run_rolling_origin_backtest(const RollingOriginBacktester& backtester, const ForecastingModel& model,
                                           const ForecastFrame& frame);
// The same for forecasters that do not implement the interface.
BacktestResult run_rolling_origin_backtest(const RollingOriginBacktester& backtester,
                                           const FoldForecaster& forecast_fold, const ForecastFrame& frame);

// The validation rows as actuals, in index order, horizons numbering their distinct timestamps
// from 1; training rows as actuals with horizon 1. An index past the frame's rows fails with
// "forecast frame row index {} is out of range for {} rows".
std::vector<ForecastActual> fold_validation_actuals(const ForecastFrame& frame, std::span<const std::size_t> indices);
std::vector<ForecastActual> fold_training_actuals(const ForecastFrame& frame, std::span<const std::size_t> indices);

// Each metric summed over the folds in fold order and divided by their number; mase over the folds
// that have one. Absent without folds.
std::optional<ForecastMetricSet> mean_fold_metrics(std::span<const BacktestFoldResult> folds);

// Compact JSON, keys in declaration order; absent metrics as null.
std::string write_backtest_fold_result_json(const BacktestFoldResult& result);
std::string write_backtest_result_json(const BacktestResult& result);

}  // namespace vantrel::forecasting
