// RollingOriginBacktester and its results: a forecaster refitted on every rolling-origin fold of a
// frame, its forecasts scored against the fold's validation rows, folds in parallel on the
// process-wide worker pool with the interpreter lock released.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vantrel/forecasting/backtesting.hpp>
#include <vantrel/forecasting/local/forecasters/arima_forecasters.hpp>
#include <vantrel/forecasting/local/forecasters/baseline_forecasters.hpp>
#include <vantrel/forecasting/local/forecasters/ets_forecasters.hpp>
#include <vantrel/forecasting/local/forecasters/theta_forecasters.hpp>
#include <vantrel/forecasting/model.hpp>

#include "forecasting/auto_model.h"
#include "forecasting/conversions.h"
#include "forecasting/forecasting.h"
#include "forecasting/lag_forecaster.h"
#include "frame/frame.h"

namespace vantrel::py::forecasting {
namespace backtest_binding {
namespace {

namespace engine = ::vantrel::forecasting;
using engine::BacktestFoldResult;
using engine::BacktestResult;
using engine::RollingOriginBacktester;

// ---- results ----

std::vector<PredictionOut> fold_predictions(const BacktestFoldResult& result) {
  return prediction_tuples(result.predictions);
}

std::string fold_result_to_json(const BacktestFoldResult& result) {
  return engine::write_backtest_fold_result_json(result);
}

const Class<BacktestFoldResult> fold_result_class = Class<BacktestFoldResult>("BacktestFoldResult")
                                                        .getter<&BacktestFoldResult::fold>("fold")
                                                        .getter<&BacktestFoldResult::metrics>("metrics")
                                                        .getter<&fold_predictions>("predictions")
                                                        .method<&fold_result_to_json>("to_json");

std::string result_to_json(const BacktestResult& result) { return engine::write_backtest_result_json(result); }

const Class<BacktestResult> result_class = Class<BacktestResult>("BacktestResult")
                                               .getter<&BacktestResult::folds>("folds")
                                               .getter<&BacktestResult::metrics>("metrics")
                                               .method<&result_to_json>("to_json");

// ---- the backtester ----

RollingOriginBacktester make_backtester(const engine::RollingOriginSplitter& splitter,
                                        std::optional<std::uint64_t> mase_seasonality) {
  return engine::rolling_origin_backtester_new(splitter, mase_seasonality);
}

engine::RollingOriginSplitter splitter(const RollingOriginBacktester& backtester) { return backtester.splitter(); }

// A run of a forecaster class whose native value is (or holds) a native forecasting model: every
// fold fits its own copy of the model as it is now, fitted state included, and the object is held
// shared for the whole run.
template <class Model, const engine::ForecastingModel& (*model_of)(const Model&)>
BacktestResult run_copies_of(const RollingOriginBacktester& backtester, const Model& model,
                             const engine::ForecastFrame& frame) {
  return without_gil([&] { return engine::run_rolling_origin_backtest(backtester, model_of(model), frame); });
}

// The local forecaster classes hold the engine's forecaster itself.
template <class Model>
const engine::ForecastingModel& itself(const Model& model) {
  return model;
}

template <class Model>
constexpr auto run_local = &run_copies_of<Model, &itself<Model>>;

// The automatic model's folds fit copies of its options only: unfitted copies are plain values that
// the worker threads may use, while the object itself stays on its own thread.
BacktestResult run_auto_forecast(const RollingOriginBacktester& backtester, const AutoModelState& model,
                                 const engine::ForecastFrame& frame) {
  const engine::NativeAutoForecastModel options_only = model.model->clone_unfitted();
  return without_gil([&] { return engine::run_auto_forecast_backtest(backtester, options_only, frame); });
}

std::vector<Arg> run_arguments() { return {arg("model"), arg("frame")}; }

const Class<RollingOriginBacktester> backtester_class =
    Class<RollingOriginBacktester>("RollingOriginBacktester")
        .constructor<&make_backtester>({arg("splitter"), arg("mase_seasonality") = none})
        .method<run_local<engine::NaiveForecaster>>("run_naive", run_arguments())
        .method<run_local<engine::SeasonalNaiveForecaster>>("run_seasonal_naive", run_arguments())
        .method<run_local<engine::ThetaForecaster>>("run_theta", run_arguments())
        .method<run_local<engine::OptimizedThetaForecaster>>("run_optimized_theta", run_arguments())
        .method<run_local<engine::ETSForecaster>>("run_ets", run_arguments())
        .method<run_local<engine::ArimaForecaster>>("run_arima", run_arguments())
        .method<run_local<engine::AutoARIMAForecaster>>("run_auto_arima", run_arguments())
        .method<&run_auto_forecast>("run_auto_forecast", run_arguments())
        .method<&run_copies_of<LagForecasterState, &forecasting_model>>("run_vantrel_lag", run_arguments())
        .getter<&splitter>("splitter")
        .getter<&RollingOriginBacktester::mase_seasonality>("mase_seasonality");

}  // namespace
}  // namespace backtest_binding

const ClassDef& backtest_fold_result = backtest_binding::fold_result_class;
const ClassDef& backtest_result = backtest_binding::result_class;
const ClassDef& rolling_origin_backtester = backtest_binding::backtester_class;

}  // namespace vantrel::py::forecasting
