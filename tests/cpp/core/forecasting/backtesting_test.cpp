#include "vantrel/forecasting/backtesting.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include "forecasting/forecasting_support.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/core/interrupt.hpp"

namespace vantrel::forecasting {
namespace {

using testing::daily_panel;
using testing::invalid_input_message;
using testing::LastValueModel;

TEST(BacktestTest, LastValueForecasterOverFolds) {
  // Targets 10 s + day index: the last value misses by the horizon at every step.
  const ForecastFrame frame = daily_panel({"a", "b"}, 6);
  const RollingOriginBacktester backtester = rolling_origin_backtester_new(rolling_origin_splitter_expanding(2, 3), 1);
  const LastValueModel model;
  const BacktestResult result = run_rolling_origin_backtest(backtester, model, frame);
  ASSERT_EQ(result.folds.size(), 2u);
  const BacktestFoldResult& first = result.folds[0];
  EXPECT_EQ(first.fold.fold_id, "fold_0000");
  ASSERT_EQ(first.predictions.size(), 4u);
  EXPECT_EQ(first.predictions[0].model, "last_value");
  EXPECT_DOUBLE_EQ(first.metrics.mae, 1.5);
  EXPECT_DOUBLE_EQ(first.metrics.bias, -1.5);
  EXPECT_DOUBLE_EQ(first.metrics.rmse, std::sqrt(2.5));
  EXPECT_DOUBLE_EQ(*first.metrics.mase, 1.5);  // every one-step training difference is 1
  ASSERT_TRUE(result.metrics.has_value());
  EXPECT_DOUBLE_EQ(result.metrics->mae, 1.5);
  // The given model was copied, never fitted.
  EXPECT_EQ(invalid_input_message([&] { model.predict(1); }), "forecaster must be fitted before predict");

  const std::string json = write_backtest_result_json(result);
  EXPECT_EQ(json.substr(0, 40), R"({"folds":[{"fold":{"fold_id":"fold_0000")");
  EXPECT_NE(json.find(R"("predictions":[{"series_id":"a","timestamp":"2024-01-04T00:00:00","horizon":1,)"
                      R"("model":"last_value","mean":2.0})"),
            std::string::npos);
  EXPECT_EQ(write_backtest_result_json({}), R"({"folds":[],"metrics":null})");
}

TEST(BacktestTest, TheLowestFailingFoldIsReported) {
  // One series of 10 days, min_train_size 3: folds train on 3, 4, ..., 9 rows.
  const ForecastFrame frame = daily_panel({"a"}, 10);
  const RollingOriginBacktester backtester =
      rolling_origin_backtester_new(rolling_origin_splitter_expanding(1, 3), std::nullopt);
  const FoldForecaster even_sizes_fail = [](const ForecastFrame& training, std::uint64_t horizon) -> ForecastResult {
    if (training.rows().size() % 2 == 0) {
      core::throw_invalid_input("fold with " + std::to_string(training.rows().size()) + " rows");
    }
    LastValueModel m;
    m.fit(training);
    return m.predict(horizon);
  };
  // Folds 1, 3 and 5 fail side by side; whatever the timing, fold 1 is reported.
  for (int run = 0; run < 20; ++run) {
    EXPECT_EQ(invalid_input_message([&] { run_rolling_origin_backtest(backtester, even_sizes_fail, frame); }),
              "fold with 4 rows");
  }
  EXPECT_EQ(invalid_input_message([&] { run_rolling_origin_backtest(backtester, LastValueModel(9), frame); }),
            "fit failed on 9 rows");
}

TEST(BacktestTest, FoldRefusals) {
  const ForecastFrame frame = daily_panel({"a", "b"}, 5);
  const RollingOriginBacktester backtester =
      rolling_origin_backtester_new(rolling_origin_splitter_expanding(1, 4), std::nullopt);
  const FoldForecaster one_series = [](const ForecastFrame& training, std::uint64_t horizon) {
    LastValueModel m;
    m.fit(forecast_frame_with_default_metadata(
        std::vector<ForecastRow>(training.series_rows("a").begin(), training.series_rows("a").end()),
        training.frequency()));
    return m.predict(horizon);
  };
  EXPECT_EQ(invalid_input_message([&] { run_rolling_origin_backtest(backtester, one_series, frame); }),
            "fold fold_0000 produced 1 predictions for 2 validation rows");

  ForecastFrameMetadata m;
  m.allow_missing_targets = true;
  std::vector<ForecastRow> rows(daily_panel({"a"}, 5).rows());
  rows.back().target = std::nan("");
  const ForecastFrame missing = forecast_frame_new(rows, ForecastFrequency::Daily, m);
  EXPECT_EQ(invalid_input_message([&] { run_rolling_origin_backtest(backtester, LastValueModel(), missing); }),
            "actual forecast values must be finite");

  const RollingOriginBacktester seasonal = rolling_origin_backtester_new(rolling_origin_splitter_expanding(1, 4), 4);
  EXPECT_EQ(invalid_input_message([&] { run_rolling_origin_backtest(seasonal, LastValueModel(), frame); }),
            "MASE requires more training rows than the seasonality");
  EXPECT_EQ(invalid_input_message([] { rolling_origin_backtester_new(rolling_origin_splitter_expanding(1, 1), 0); }),
            "MASE seasonality must be positive");
}

// A request to stop as the Python module makes it: seen only by the thread that started the
// computation, once requested.
class StopRequest {
 public:
  StopRequest() : caller_(std::this_thread::get_id()) {
    current_ = this;
    accel::set_interrupt_poll(&poll);
  }
  ~StopRequest() {
    accel::set_interrupt_poll(nullptr);
    current_ = nullptr;
  }
  void request() { requested_ = true; }

 private:
  static bool poll() {
    const StopRequest* self = current_;
    return self != nullptr && self->requested_ && std::this_thread::get_id() == self->caller_;
  }
  static inline std::atomic<StopRequest*> current_{nullptr};
  const std::thread::id caller_;
  std::atomic<bool> requested_{false};
};

TEST(BacktestTest, AStopReachesTheFoldsOnEveryThread) {
  if (tbb::info::default_concurrency() < 2) GTEST_SKIP() << "needs a second thread";
  using Clock = std::chrono::steady_clock;
  // Folds on the pool's workers run "for minutes" between interruption points, as long fits do.
  // The starting thread's own folds either end at once, leaving it to wait for the workers, or run
  // as long as theirs: either way the request reaches every fold, long before any would finish.
  for (const bool starter_waits : {true, false}) {
    const ForecastFrame frame = daily_panel({"a"}, 40);
    const RollingOriginBacktester backtester =
        rolling_origin_backtester_new(rolling_origin_splitter_expanding(1, 3), std::nullopt);
    const std::thread::id starter = std::this_thread::get_id();
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    std::atomic<bool> worker_started{false};
    std::atomic<int> finished_on_workers{0};
    const FoldForecaster long_folds = [&](const ForecastFrame& training, std::uint64_t horizon) {
      const bool on_starter = std::this_thread::get_id() == starter;
      if (!on_starter) worker_started = true;
      // The starter holds its first fold until a worker has one, so that some fold runs elsewhere.
      while (on_starter && !worker_started && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      while (!(on_starter && starter_waits) && Clock::now() < deadline) {
        core::interruption_point();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!on_starter) ++finished_on_workers;
      LastValueModel model;
      model.fit(training);
      return model.predict(horizon);
    };
    StopRequest stop;
    std::thread requester([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      stop.request();
    });
    const Clock::time_point started = Clock::now();
    bool stopped = false;
    tbb::task_arena(4).execute([&] {
      try {
        run_rolling_origin_backtest(backtester, long_folds, frame);
      } catch (const accel::Interrupted&) {
        stopped = true;
      }
    });
    requester.join();
    EXPECT_TRUE(stopped) << starter_waits;
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(20)) << starter_waits;
    EXPECT_EQ(finished_on_workers, 0) << starter_waits;
  }
}

TEST(BacktestTest, ActualsAndMeans) {
  const ForecastFrame frame = daily_panel({"a", "b"}, 3);
  const std::size_t validation[] = {2, 1, 5};
  const auto actuals = fold_validation_actuals(frame, validation);
  ASSERT_EQ(actuals.size(), 3u);
  EXPECT_EQ(actuals[0], (ForecastActual{"a", testing::ts("2024-01-03"), 2, 2.0}));
  EXPECT_EQ(actuals[1].horizon, 1u);
  EXPECT_EQ(actuals[2], (ForecastActual{"b", testing::ts("2024-01-03"), 2, 12.0}));
  const std::size_t outside[] = {6};
  EXPECT_EQ(invalid_input_message([&] { fold_training_actuals(frame, outside); }),
            "forecast frame row index 6 is out of range for 6 rows");
  EXPECT_EQ(fold_training_actuals(frame, validation)[0].horizon, 1u);

  std::vector<BacktestFoldResult> folds(2);
  folds[0].metrics = {1, 2, 3, 4, 5, 6, std::nullopt};
  folds[1].metrics = {3, 4, 5, 6, 7, 8, 0.5};
  const ForecastMetricSet mean = *mean_fold_metrics(folds);
  EXPECT_EQ(mean, (ForecastMetricSet{2, 3, 4, 5, 6, 7, 0.5}));
  EXPECT_FALSE(mean_fold_metrics({}).has_value());
}

}  // namespace
}  // namespace vantrel::forecasting
