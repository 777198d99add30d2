// N-BEATS and N-HiTS: construction, fit and predict messages, the recursive forecast, failed refits,
// accuracy on a planted panel and the rolling-origin backtester.

#include "vantrel/neural/forecasting/nbeats.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "test_support.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/forecasting/backtesting.hpp"
#include "vantrel/json/codec.hpp"
#include "vantrel/neural/forecasting/dataloader.hpp"
#include "vantrel/neural/forecasting/nhits.hpp"

namespace vantrel::neural {
namespace {

using forecasting::ForecastFrame;
using forecasting::ForecastPrediction;
using forecasting::ForecastResult;
using testing::any_error_of;
using testing::daily_frame;
using testing::error_of;
using testing::model_error_of;
using testing::same_result;

NBeatsConfig nbeats_config(std::uint64_t input_size = 3, std::uint64_t hidden = 4, std::uint64_t epochs = 20,
                           double rate = 0.01) {
  return NBeatsConfig{testing::cpu(), input_size, hidden, epochs, rate};
}

NHiTSConfig nhits_config(std::uint64_t input_size = 4, std::uint64_t pooling = 2, std::uint64_t hidden = 4,
                         std::uint64_t epochs = 20, double rate = 0.01) {
  return NHiTSConfig{testing::cpu(), input_size, hidden, epochs, rate, pooling};
}

TEST(BlockForecasterTest, ConstructionChecksInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    NHiTSConfig config;
    std::string message;
  };
  // The N-HiTS checks are the N-BEATS ones followed by the pooling check.
  const std::vector<Case> cases = {
      {nhits_config(0, 0, 0), "input_size must be positive"},
      {nhits_config(4, 0, 0), "hidden_size must be positive"},
      {nhits_config(4, 0, 4, 0), "epochs must be positive"},
      {nhits_config(4, 0, 4, 5, 0.0), "learning_rate must be finite and positive"},
      {nhits_config(4, 0, 4, 5, -0.01), "learning_rate must be finite and positive"},
      {nhits_config(4, 0, 4, 5, nan), "learning_rate must be finite and positive"},
      {nhits_config(4, 0, 4, 5, std::numeric_limits<double>::infinity()), "learning_rate must be finite and positive"},
      {nhits_config(4, 0), "pooling_size must be between 1 and input_size"},
      {nhits_config(4, 5), "pooling_size must be between 1 and input_size"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { NHiTSForecaster{c.config}; }), "invalid argument: " + c.message);
    if (c.message.rfind("pooling", 0) == 0) continue;
    const NBeatsConfig plain{c.config.backend, c.config.input_size, c.config.hidden_size, c.config.epochs,
                             c.config.learning_rate};
    EXPECT_EQ(error_of([&] { NBeatsForecaster{plain}; }), "invalid argument: " + c.message);
  }
  // A subnormal learning rate is positive.
  EXPECT_NO_THROW(NBeatsForecaster(nbeats_config(3, 4, 20, 1e-320)));
  EXPECT_EQ(NHiTSForecaster(nhits_config(12, 5)).network().input_width, 3u);
  EXPECT_EQ(NHiTSForecaster(nhits_config(12, 12)).network().input_width, 1u);
  EXPECT_EQ(NBeatsForecaster(nbeats_config(6, 5)).network(), init_block_network(6, 5, testing::cpu(), 0.017));
}

TEST(BlockForecasterTest, MetadataCarriesTheConfiguration) {
  const NBeatsForecaster nbeats(nbeats_config(3, 4, 20, 0.5));
  EXPECT_EQ(json::to_string(nbeats.metadata_json()),
            R"({"backend":{"available":["cpu"],"requested":"cpu","selected":"cpu"},"epochs":20,"hidden_size":4,)"
            R"("input_size":3,"learning_rate":0.5,"model":"nbeats"})");
  NHiTSForecaster nhits(nhits_config(4, 2));
  const std::string before = json::to_string(nhits.metadata_json());
  EXPECT_EQ(before, R"({"backend":{"available":["cpu"],"requested":"cpu","selected":"cpu"},"epochs":20,)"
                    R"("hidden_size":4,"input_size":4,"learning_rate":0.01,"model":"nhits","pooling_size":2})");
  nhits.fit(daily_frame({{"a", {1, 2, 3, 4, 5, 6, 7}}}));
  EXPECT_EQ(json::to_string(nhits.metadata_json()), before);
}

TEST(BlockForecasterTest, FitAndPredictMessages) {
  NBeatsForecaster nbeats(nbeats_config());
  NHiTSForecaster nhits(nhits_config());
  // The horizon is checked before the fitted state.
  EXPECT_EQ(model_error_of([&] { nbeats.predict(0); }), "forecast horizon must be positive");
  EXPECT_EQ(model_error_of([&] { nbeats.predict(1); }), "NBeatsForecaster must be fit before predict");
  EXPECT_EQ(model_error_of([&] { nhits.predict(1); }), "NHiTSForecaster must be fit before predict");

  const ForecastFrame with_gap = daily_frame({{"a", {1, std::nan(""), 3, 4, 5}}}, true);
  EXPECT_EQ(model_error_of([&] { nbeats.fit(with_gap); }), "invalid argument: scaler values must be finite");
  EXPECT_EQ(model_error_of([&] { nhits.fit(daily_frame({{"a", {1, 2, 3, 4}}})); }),
            "invalid argument: series 'a' needs more than 4 rows");
  EXPECT_FALSE(nbeats.is_fitted());

  // The last step's timestamp is formed before any step: a horizon beyond the timestamps fails at
  // once with the timestamp arithmetic's messages.
  nbeats.fit(daily_frame({{"a", {1, 2, 3, 4, 5}}}));
  EXPECT_EQ(model_error_of([&] { nbeats.predict(2147483648ULL); }), "forecast horizon is too large");
  EXPECT_EQ(model_error_of([&] { nbeats.predict(2147483647ULL); }), "forecast timestamp overflow");
}

TEST(BlockForecasterTest, ForecastsRecursivelyEveryStepFedByTheOneBefore) {
  const ForecastFrame frame = daily_frame({{"b", {5, 4, 6, 5, 7, 6, 8}}, {"a", {1, 2, 3, 4, 5, 6}}});
  for (std::size_t pooling : {std::size_t{1}, std::size_t{2}}) {
    NHiTSForecaster model(nhits_config(4, pooling));
    model.fit(frame);
    const ForecastResult result = model.predict(3);
    ASSERT_EQ(result.predictions().size(), 6u);
    const BlockForecastState& state = *model.state();
    for (const std::string id : {"a", "b"}) {
      std::vector<double> window = state.tails.at(id);
      for (std::uint64_t h = 1; h <= 3; ++h) {
        std::vector<double> z;
        for (double v : window) z.push_back(state.scaler.standardize(v));
        const double expected = state.scaler.restore(block_network_predict_one(model.network(), pool_average(z, pooling)));
        const ForecastPrediction& p = result.predictions()[(id == std::string("a") ? 0 : 3) + h - 1];
        EXPECT_EQ(p.series_id, id);
        EXPECT_EQ(p.horizon, h);
        EXPECT_EQ(p.model, "nhits");
        EXPECT_EQ(p.timestamp, testing::day((id == std::string("a") ? 5 : 6) + static_cast<std::int64_t>(h)));
        EXPECT_EQ(p.mean, expected);
        window.erase(window.begin());
        window.push_back(expected);
      }
    }
    // The state the forecast started from.
    EXPECT_EQ(state.tails.at("a"), (std::vector<double>{3, 4, 5, 6}));
    EXPECT_EQ(state.last_rows.at("b").target, 8.0);
    EXPECT_EQ(state.scaler, fit_standard_scaler(std::vector<double>{1, 2, 3, 4, 5, 6, 5, 4, 6, 5, 7, 6, 8}));
  }
}

TEST(BlockForecasterTest, FitTrainsAFreshNetworkOnTheStandardisedWindows) {
  const ForecastFrame frame = daily_frame(testing::planted_series(2, 40));
  ForecastWindows windows = build_forecast_windows(frame, 5);
  windows.standardize(fit_standard_scaler(windows.targets()));
  std::vector<BlockSample> samples;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const ForecastWindow w = windows.window(i);
    samples.push_back({std::vector<double>(w.inputs.begin(), w.inputs.end()), w.target});
  }
  const auto trained = [&](double s) {
    BlockNetwork network = init_block_network(5, 6, testing::cpu(), s);
    train_block_mlp(network, BlockSampleList(samples), 10, 0.01);
    return network;
  };
  NBeatsForecaster nbeats(NBeatsConfig{testing::cpu(), 5, 6, 10, 0.01});
  nbeats.fit(frame);
  EXPECT_EQ(nbeats.network(), trained(0.017));
  // Pooling size 1 is N-BEATS with the N-HiTS initialisation constant.
  NHiTSForecaster nhits(nhits_config(5, 1, 6, 10));
  nhits.fit(frame);
  EXPECT_EQ(nhits.network(), trained(0.031));
  EXPECT_EQ(nhits.state(), nbeats.state());
}

TEST(BlockForecasterTest, CpuFitsAreBitIdenticalRunToRun) {
  const ForecastFrame frame = daily_frame(testing::planted_series(5, 60));
  NHiTSForecaster first(nhits_config(14, 3, 16, 15));
  NHiTSForecaster second(nhits_config(14, 3, 16, 15));
  first.fit(frame);
  second.fit(frame);
  EXPECT_EQ(first.network(), second.network());
  EXPECT_TRUE(same_result(first.predict(10), second.predict(10)));
  // A copy forecasts alike and refits independently.
  std::unique_ptr<forecasting::ForecastingModel> copy = first.clone();
  EXPECT_TRUE(same_result(copy->predict(4), first.predict(4)));
  copy->fit(daily_frame(testing::planted_series(2, 30)));
  EXPECT_TRUE(same_result(first.predict(10), second.predict(10)));
}

TEST(BlockForecasterTest, AFailedRefitLeavesTheForecasterWhole) {
  const ForecastFrame good = daily_frame(testing::planted_series(3, 30));
  NBeatsForecaster model(nbeats_config(7, 8, 10));
  model.fit(good);
  const ForecastResult before = model.predict(5);
  const BlockNetwork network = model.network();
  const ForecastFrame with_gap = daily_frame({{"z", {1, 2, 3, 4, 5, 6, 7, std::nan("")}}}, true);
  const std::vector<std::function<void()>> failing_refits = {
      [&] { model.fit(daily_frame({{"short", {1, 2, 3}}})); },  // windows
      [&] { model.fit(with_gap); },                             // scaler
      [&] {                                                     // training, stopped at its first epoch
        testing::InterruptFromPoll stop(1);
        model.fit(daily_frame(testing::planted_series(4, 50)));
      },
  };
  for (const auto& refit : failing_refits) {
    EXPECT_NE(any_error_of(refit), "<no error>");
    EXPECT_EQ(model.network(), network);
    EXPECT_TRUE(same_result(model.predict(5), before));
  }

  // Training refused by the accelerator: an unfitted forecaster stays unfitted, with its
  // construction-time network.
  NBeatsConfig config = nbeats_config();
  config.backend = testing::selection_of("cuda");
  NBeatsForecaster refused(config);
  const BlockNetwork initial = refused.network();
  const std::string message = model_error_of([&] { refused.fit(good); });
  EXPECT_EQ(message.rfind("invalid argument: ", 0), 0u) << message;
  EXPECT_FALSE(refused.is_fitted());
  EXPECT_EQ(refused.network(), initial);
}

// Mean absolute error over the last `horizon` points of each series, forecast from the rest.
template <class Forecast>
double holdout_mae(const std::vector<std::pair<std::string, std::vector<double>>>& series, std::size_t horizon,
                   Forecast&& forecast) {
  std::vector<std::pair<std::string, std::vector<double>>> train = series;
  for (auto& [id, values] : train) values.resize(values.size() - horizon);
  const std::vector<std::vector<double>> predicted = forecast(train);
  double total = 0.0;
  std::size_t count = 0;
  for (std::size_t s = 0; s < series.size(); ++s) {
    const std::vector<double>& actual = series[s].second;
    for (std::size_t h = 0; h < horizon; ++h) {
      total += std::abs(actual[actual.size() - horizon + h] - predicted[s][h]);
      ++count;
    }
  }
  return total / static_cast<double>(count);
}

TEST(BlockForecasterTest, PlantedPanelBeatsSeasonalNaive) {
  // The one-layer network recovers the weekly pattern and the level and averages the noise out,
  // where the seasonal naive forecast repeats last week's noise and lags the trend (about 0.7 of
  // its error here). Steep trends are another matter: the tanh layer saturates when the recursion
  // leaves the range it was trained on.
  const auto series = testing::planted_series(12, 150);
  const std::size_t horizon = 14;
  const double seasonal_naive = holdout_mae(series, horizon, [&](const auto& train) {
    std::vector<std::vector<double>> out;
    for (const auto& [id, values] : train) {
      std::vector<double> path;
      for (std::size_t h = 0; h < horizon; ++h) path.push_back(values[values.size() - 7 + h % 7]);
      out.push_back(path);
    }
    return out;
  });
  const auto forecast_with = [&](forecasting::ForecastingModel& model) {
    return holdout_mae(series, horizon, [&](const auto& train) {
      model.fit(daily_frame(train));
      const ForecastResult result = model.predict(horizon);
      std::vector<std::vector<double>> out(train.size());
      // Each series' predictions come in horizon order; the id "s{k}" names its index.
      for (const ForecastPrediction& p : result.predictions()) out[std::stoul(p.series_id.substr(1))].push_back(p.mean);
      return out;
    });
  };
  NBeatsForecaster nbeats(NBeatsConfig{testing::cpu(), 14, 16, 80, 0.01});
  NHiTSForecaster nhits(NHiTSConfig{testing::cpu(), 14, 16, 80, 0.01, 2});
  const double nbeats_mae = forecast_with(nbeats);
  const double nhits_mae = forecast_with(nhits);
  EXPECT_LT(nbeats_mae, 0.8 * seasonal_naive) << nbeats_mae << " vs " << seasonal_naive;
  EXPECT_LT(nhits_mae, 0.8 * seasonal_naive) << nhits_mae << " vs " << seasonal_naive;
}

TEST(BlockForecasterTest, RunsInTheRollingOriginBacktester) {
  const ForecastFrame frame = daily_frame(testing::planted_series(3, 40));
  const forecasting::RollingOriginBacktester backtester =
      forecasting::rolling_origin_backtester_new(forecasting::rolling_origin_splitter_expanding(5, 25), 7);
  const NBeatsForecaster nbeats(nbeats_config(7, 8, 10));
  const NHiTSForecaster nhits(nhits_config(8, 2, 8, 10));
  for (const forecasting::ForecastingModel* model :
       std::initializer_list<const forecasting::ForecastingModel*>{&nbeats, &nhits}) {
    const forecasting::BacktestResult result = forecasting::run_rolling_origin_backtest(backtester, *model, frame);
    ASSERT_EQ(result.folds.size(), 11u);  // origins after 25, 26, ..., 35 days
    EXPECT_EQ(result.folds[0].predictions.size(), 15u);
    EXPECT_EQ(result.folds[0].predictions[0].model, model->name());
    ASSERT_TRUE(result.metrics.has_value());
    EXPECT_TRUE(std::isfinite(result.metrics->mae));
  }
  // The models given were copied, never fitted.
  EXPECT_FALSE(nbeats.is_fitted());
}

}  // namespace
}  // namespace vantrel::neural
