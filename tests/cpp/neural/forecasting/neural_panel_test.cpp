// The neural panel forecaster end to end: planted effects and trends, recursive state, failed
// refits, the component views against the forecast, messages, the backtester and WebGPU.

#include "vantrel/neural/forecasting/neural_panel.hpp"

#include <cmath>
#include <functional>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/neural_panel_support.hpp"
#include "test_support.hpp"
#include "vantrel/forecasting/backtesting.hpp"
#include "vantrel/json/codec.hpp"

namespace vantrel::neural {
namespace {

using forecasting::Covariates;
using forecasting::ForecastFrame;
using forecasting::ForecastResult;
using forecasting::ForecastRow;
using testing::any_error_of;
using testing::model_error_of;
using testing::PlantedPanel;
using testing::same_result;

PlantedPanel planted() {
  PlantedPanel panel;
  panel.series = {{"a", 50.0, 0.05, 0.2, 500, 5.0}, {"b", 80.0, -0.02, 0.0, 600, 3.0}, {"c", 30.0, 0.1, 0.1, 700, 4.0}};
  panel.event_effect = 6.0;
  panel.regressor_effect = -3.0;
  panel.ar = 0.5;
  panel.noise = 1.0;
  panel.yearly = 2.0;
  return panel;
}

NeuralPanelConfig planted_config() {
  NeuralPanelConfig config = testing::cpu_panel_config();
  config.n_lags = 7;
  config.n_forecasts = 7;
  config.quantiles = {0.1, 0.5, 0.9};
  config.weekly_fourier_order = 2;
  config.yearly_fourier_order = 2;
  config.n_changepoints = 10;
  config.events = {{"promo", {0}}};
  config.future_regressors = {{"price", NeuralPanelComponentMode::Additive}};
  config.trend_mode = NeuralPanelSharing::Local;
  config.ar_layers = {8};
  config.epochs = 3;
  return config;
}

KnownFutureCovariates known_future(const NeuralPanelRecord& r, std::uint64_t horizon) {
  KnownFutureCovariates known;
  for (const std::string& id : r.series_ids) {
    for (std::uint64_t h = 1; h <= horizon; ++h) {
      known[id][forecasting::advance_timestamp_by_frequency(r.last_rows.at(id).timestamp, *r.frequency, h)] =
          Covariates{{"event:promo:0", h == 2 ? 1.0 : 0.0}, {"price", 0.5}};
    }
  }
  return known;
}

TEST(NeuralPanelTest, RecoversPlantedEffectsAndLocalTrends) {
  const PlantedPanel panel = planted();
  const ForecastFrame frame = testing::planted_frame(panel, 730);
  NeuralPanelForecaster model(planted_config());
  model.fit(frame);
  const NeuralPanelRecord& r = model.record();
  const double scale = r.scaler->scale;
  EXPECT_NEAR(r.feature_weights.at("event:promo:0") * scale, panel.event_effect, 0.8);
  EXPECT_NEAR(r.feature_weights.at("price") * scale, panel.regressor_effect, 0.4);
  // The weekly wave's mean amplitude.
  EXPECT_NEAR(r.feature_weights.at("seasonality:weekly:sin:1") * scale, 4.0, 0.5);
  // Each series' own trend, from its first row to its last, within a few noise units.
  for (const testing::PlantedSeries& s : panel.series) {
    for (const std::size_t t : {std::size_t{0}, std::size_t{365}, std::size_t{729}}) {
      EXPECT_NEAR(r.scaler->restore(neural_panel_trend_value(r, s.id, t)), testing::planted_trend(s, t), 4.0)
          << s.id << " at " << t;
    }
  }
  EXPECT_EQ(r.local_levels.size(), 3u);
  EXPECT_EQ(r.global_level, r.global_trend_coefficients[0]);
  EXPECT_EQ(r.series_lengths.at("b"), 730u);
  EXPECT_EQ(r.train_cutoff, "2025-12-30 00:00:00");
  EXPECT_EQ(r.quantile_output_order, (std::vector<double>{0.5, 0.1, 0.9}));
  EXPECT_LT(r.quantile_residual_diffs[1], 0.0);
  EXPECT_GT(r.quantile_residual_diffs[2], 0.0);

  // Forecasts with the covariates known: one per series and step, their quantiles ordered.
  const KnownFutureCovariates known = known_future(r, 10);
  const ForecastResult forecast = model.predict_with_known_future(10, known);
  ASSERT_EQ(forecast.predictions().size(), 30u);
  EXPECT_EQ(forecast.predictions()[0].model, "neural_panel");
  const NeuralPanelQuantilePaths paths = model.forecast_quantiles(10, &known);
  for (const auto& [id, steps] : paths) {
    for (const auto& step : steps) EXPECT_TRUE(step[0] <= step[1] && step[1] <= step[2]);
  }
  // The future regressor has no static value: forecasting without known covariates fails.
  EXPECT_EQ(model_error_of([&] { model.predict(3); }),
            "future regressor 'price' requires known future covariates for prediction");
}

// Straight lines, no seasonality and no networks: the forecast continues every line.
TEST(NeuralPanelTest, ForecastsContinueEachTrend) {
  std::vector<std::pair<std::string, std::vector<double>>> series;
  const std::vector<std::pair<double, double>> lines = {{10.0, 0.5}, {100.0, -1.25}, {-20.0, 0.1}};
  for (std::size_t s = 0; s < lines.size(); ++s) {
    std::vector<double> values;
    for (int t = 0; t < 60; ++t) values.push_back(lines[s].first + lines[s].second * t);
    series.emplace_back("s" + std::to_string(s), values);
  }
  NeuralPanelConfig config = testing::cpu_panel_config();
  config.trend_mode = NeuralPanelSharing::Local;
  config.local_l2 = 0.0;
  NeuralPanelForecaster model(config);
  model.fit(testing::daily_frame(series));
  const ForecastResult forecast = model.predict(5);
  ASSERT_EQ(forecast.predictions().size(), 15u);
  for (const auto& p : forecast.predictions()) {
    const auto& [level, slope] = lines[std::stoul(p.series_id.substr(1))];
    EXPECT_NEAR(p.mean, level + slope * static_cast<double>(59 + p.horizon), 1e-3) << p.series_id << " " << p.horizon;
  }
}

// Noiseless weekly waves on two levels: the Fourier terms carry the whole wave, so the lag network
// has nothing left to learn and the forecast is the wave once (a network taught the detrended
// targets learns the wave from the lags and the forecast carries it twice, 3 units off).
TEST(NeuralPanelTest, TheLagNetworkLearnsOnlyWhatTheKnownFutureTermsLeave) {
  std::vector<std::pair<std::string, std::vector<double>>> series;
  const std::vector<double> levels = {10.0, 30.0};
  for (std::size_t s = 0; s < levels.size(); ++s) {
    std::vector<double> values;
    for (int t = 0; t < 84; ++t) values.push_back(levels[s] + 3.0 * std::sin(2.0 * M_PI * t / 7.0));
    series.emplace_back("s" + std::to_string(s), values);
  }
  NeuralPanelConfig config = testing::cpu_panel_config();
  config.n_lags = 7;
  config.n_forecasts = 7;
  config.weekly_fourier_order = 3;
  config.trend_mode = NeuralPanelSharing::Local;
  config.epochs = 30;
  NeuralPanelForecaster model(config);
  model.fit(testing::daily_frame(series));
  const ForecastResult forecast = model.predict(7);
  ASSERT_EQ(forecast.predictions().size(), 14u);
  for (const auto& p : forecast.predictions()) {
    const double t = static_cast<double>(83 + p.horizon);
    const double expected = levels[std::stoul(p.series_id.substr(1))] + 3.0 * std::sin(2.0 * M_PI * t / 7.0);
    EXPECT_NEAR(p.mean, expected, 0.1) << p.series_id << " " << p.horizon;
  }
}

// A regressor given twice (as a copy, or as a scaled copy) on two levels: the target moves by 3 for
// every unit of it. Fitted one at a time each copy would take the whole effect and the forecast would
// add it once per copy; fitted jointly the copies share it.
TEST(NeuralPanelTest, OverlappingKnownFutureTermsShareTheirEffect) {
  struct Case {
    const char* name;
    double copy_scale;  // the second regressor is this times the first
    NeuralPanelSharing sharing;
  };
  const std::vector<Case> cases = {
      {"a copy, shared weights", 1.0, NeuralPanelSharing::Global},
      {"a half-size copy, shared weights", 0.5, NeuralPanelSharing::Global},
      {"a copy, shared and per-series weights", 1.0, NeuralPanelSharing::Glocal},
  };
  for (const Case& c : cases) {
    std::uint64_t state = 3;
    std::vector<ForecastRow> rows;
    const std::vector<std::pair<std::string, double>> levels = {{"a", 20.0}, {"b", 40.0}};
    for (std::size_t s = 0; s < levels.size(); ++s) {
      for (int t = 0; t < 120; ++t) {
        const double x = std::sin(0.37 * t + static_cast<double>(s));
        rows.push_back(ForecastRow{levels[s].first, testing::day(t), levels[s].second + 3.0 * x + 0.1 * testing::noise(state),
                                   Covariates{{"x", x}, {"x_again", c.copy_scale * x}}});
      }
    }
    NeuralPanelConfig config = testing::cpu_panel_config();
    config.trend_mode = NeuralPanelSharing::Local;
    config.future_regressors = {{"x", NeuralPanelComponentMode::Additive}, {"x_again", NeuralPanelComponentMode::Additive}};
    config.regressor_global_local = c.sharing;
    NeuralPanelForecaster model(config);
    model.fit(forecasting::forecast_frame_with_default_metadata(std::move(rows), forecasting::ForecastFrequency::Daily));
    const auto forecast = [&](double x) {
      KnownFutureCovariates known;
      for (const auto& [id, level] : levels) known[id][testing::day(120)] = Covariates{{"x", x}, {"x_again", c.copy_scale * x}};
      return model.predict_with_known_future(1, known);
    };
    const ForecastResult on = forecast(1.0);
    const ForecastResult off = forecast(0.0);
    ASSERT_EQ(on.predictions().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_NEAR(on.predictions()[i].mean - off.predictions()[i].mean, 3.0, 0.1) << c.name << " " << levels[i].first;
    }
  }
}

// Each series moves by its own multiple of a known-future term (3 and 1 times it). With Local
// sharing each forecast moves with its series' own effect, not with its departure from the shared
// effect (+1 and -1 here). The forecast's moves over a week are compared, so that a level the trend
// took of the term does not count.
TEST(NeuralPanelTest, LocallySharedTermsCarryEachSeriesOwnEffect) {
  struct Case {
    const char* name;
    std::function<void(NeuralPanelConfig&)> configure;
    std::function<double(int t, std::size_t s)> term;
    std::function<Covariates(double value)> covariates;
  };
  const std::vector<Case> cases = {
      {"a future regressor",
       [](NeuralPanelConfig& c) {
         c.future_regressors = {{"x", NeuralPanelComponentMode::Additive}};
         c.regressor_global_local = NeuralPanelSharing::Local;
       },
       [](int t, std::size_t s) { return std::sin(0.37 * t + static_cast<double>(s)); },
       [](double value) { return Covariates{{"x", value}}; }},
      // Every 20th day: on the first forecast day of series a, the fourth of series b.
      {"an event",
       [](NeuralPanelConfig& c) {
         c.events = {{"promo", {0}}};
         c.event_global_local = NeuralPanelSharing::Local;
       },
       [](int t, std::size_t s) { return (t + 17 * static_cast<int>(s)) % 20 == 0 ? 1.0 : 0.0; },
       [](double value) { return Covariates{{"event:promo:0", value}}; }},
      {"a weekly wave",
       [](NeuralPanelConfig& c) {
         c.weekly_fourier_order = 1;
         c.seasonality_global_local = NeuralPanelSharing::Local;
       },
       [](int t, std::size_t) { return std::sin(2.0 * M_PI * t / 7.0); },
       [](double) { return Covariates{}; }},
  };
  const std::vector<std::tuple<std::string, double, double>> series = {{"a", 20.0, 3.0}, {"b", 40.0, 1.0}};
  const int length = 140;
  const int steps = 7;
  // The values less their mean.
  const auto moves = [](std::vector<double> values) {
    double mean = 0.0;
    for (const double v : values) mean += v / static_cast<double>(values.size());
    for (double& v : values) v -= mean;
    return values;
  };
  for (const Case& c : cases) {
    std::uint64_t state = 5;
    std::vector<ForecastRow> rows;
    for (std::size_t s = 0; s < series.size(); ++s) {
      const auto& [id, level, effect] = series[s];
      for (int t = 0; t < length; ++t) {
        const double x = c.term(t, s);
        rows.push_back(ForecastRow{id, testing::day(t), level + effect * x + 0.1 * testing::noise(state), c.covariates(x)});
      }
    }
    NeuralPanelConfig config = testing::cpu_panel_config();
    config.trend_mode = NeuralPanelSharing::Local;
    c.configure(config);
    NeuralPanelForecaster model(config);
    model.fit(forecasting::forecast_frame_with_default_metadata(std::move(rows), forecasting::ForecastFrequency::Daily));
    KnownFutureCovariates known;
    for (std::size_t s = 0; s < series.size(); ++s) {
      for (int t = length; t < length + steps; ++t) known[std::get<0>(series[s])][testing::day(t)] = c.covariates(c.term(t, s));
    }
    const ForecastResult forecast = model.predict_with_known_future(steps, known);
    ASSERT_EQ(forecast.predictions().size(), 2u * steps) << c.name;
    for (std::size_t s = 0; s < series.size(); ++s) {
      const auto& [id, level, effect] = series[s];
      std::vector<double> forecasts;
      std::vector<double> planted;
      for (const auto& p : forecast.predictions()) {
        if (p.series_id != id) continue;
        forecasts.push_back(p.mean);
        planted.push_back(effect * c.term(length - 1 + static_cast<int>(p.horizon), s));
      }
      const std::vector<double> got = moves(forecasts);
      const std::vector<double> expected = moves(planted);
      for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_NEAR(got[k], expected[k], 0.2) << c.name << " " << id << " step " << k + 1;
      }
    }
  }
}

TEST(NeuralPanelTest, FittedStateOfSmallPanels) {
  // A regressor constant over a series (to 1e-12) is kept as that series' static covariate and
  // serves forecasts without known-future covariates; one that varies is not.
  std::vector<ForecastRow> rows;
  for (int t = 0; t < 30; ++t) {
    rows.push_back(ForecastRow{"flat", testing::day(t), 5.0 + 0.1 * t, Covariates{{"price", 2.0 + (t % 2) * 1e-13}}});
    rows.push_back(ForecastRow{"wavy", testing::day(t), 9.0 - 0.1 * t, Covariates{{"price", std::sin(t)}}});
  }
  const ForecastFrame frame =
      forecasting::forecast_frame_with_default_metadata(std::move(rows), forecasting::ForecastFrequency::Daily);
  NeuralPanelConfig config = testing::cpu_panel_config();
  config.n_changepoints = 3;
  config.changepoints_range = 0.8;
  config.future_regressors = {{"price", NeuralPanelComponentMode::Additive}};
  NeuralPanelForecaster model(config);
  model.fit(frame);
  const NeuralPanelRecord& r = model.record();
  ASSERT_EQ(r.trend_changepoints.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(r.trend_changepoints[k], 0.2 * static_cast<double>(k + 1), 1e-15);
  EXPECT_EQ(r.global_trend_coefficients.size(), 5u);
  EXPECT_TRUE(r.local_trend_coefficients.empty() && r.local_levels.empty());  // shared trend only
  EXPECT_EQ(r.static_future_covariates.at("flat").at("price"), 2.0);  // the smallest value
  EXPECT_FALSE(r.static_future_covariates.contains("wavy"));
  EXPECT_EQ(r.future_regressor_weights.at("price"), std::sin(1.0 * 1.0 * 0.023) * 0.01);
  EXPECT_TRUE(r.ar_weights.empty() && !r.ar_net && !r.covar_net);
  EXPECT_EQ(r.quantile_residual_diffs, std::vector<double>{0.0});
  EXPECT_EQ(model_error_of([&] { model.predict(2); }),
            "future regressor 'price' requires known future covariates for prediction");
  KnownFutureCovariates known;
  for (int h = 1; h <= 2; ++h) known["wavy"][testing::day(29 + h)] = Covariates{{"price", 0.0}};
  EXPECT_EQ(model.predict_with_known_future(2, known).predictions().size(), 4u);
  // No changepoints: an intercept and a slope.
  config.n_changepoints = 0;
  config.future_regressors.clear();
  NeuralPanelForecaster line(config);
  line.fit(frame);
  EXPECT_TRUE(line.record().trend_changepoints.empty());
  EXPECT_EQ(line.record().global_trend_coefficients.size(), 2u);
}

TEST(NeuralPanelTest, NewerSampleWeightFollowsALateSlopeChange) {
  PlantedPanel panel;
  panel.series = {{"a", 20.0, 0.0, 0.3, 300, 0.0}, {"b", 40.0, 0.0, 0.3, 300, 0.0}};
  panel.noise = 0.5;
  const ForecastFrame frame = testing::planted_frame(panel, 365);
  const auto error_with = [&](bool newer) {
    NeuralPanelConfig config = testing::cpu_panel_config();
    config.trend_mode = NeuralPanelSharing::Local;
    config.newer_sample_weight = newer;
    NeuralPanelForecaster model(config);
    model.fit(frame);
    double error = 0.0;
    const ForecastResult forecast = model.predict(10);
    for (const auto& p : forecast.predictions()) {
      const auto& s = panel.series[p.series_id == "a" ? 0 : 1];
      error += std::abs(p.mean - testing::planted_trend(s, 364 + p.horizon));
    }
    return error;
  };
  // A straight trend cannot bend at day 300; weighted towards the newest rows it leans further into
  // the late slope (about 0.8 of the unweighted error here).
  EXPECT_LT(error_with(true), 0.9 * error_with(false));
}

TEST(NeuralPanelTest, AFailedRefitLeavesTheForecasterWhole) {
  const ForecastFrame frame = testing::planted_frame(planted(), 120);
  NeuralPanelForecaster model(planted_config());
  model.fit(frame);
  const KnownFutureCovariates known = known_future(model.record(), 5);
  const ForecastResult before = model.predict_with_known_future(5, known);
  const std::string document = model.to_json();

  std::vector<ForecastRow> gap_rows = frame.rows();
  gap_rows[10].target = std::nan("");
  forecasting::ForecastFrameMetadata allow;
  allow.allow_missing_targets = true;
  const ForecastFrame with_gap =
      forecasting::forecast_frame_new(gap_rows, forecasting::ForecastFrequency::Daily, allow);
  std::vector<ForecastRow> short_rows(frame.rows().begin(), frame.rows().begin() + 10);
  const ForecastFrame too_short =
      forecasting::forecast_frame_with_default_metadata(short_rows, forecasting::ForecastFrequency::Daily);
  struct Refit {
    std::function<void()> run;
    std::string message;
  };
  const std::vector<Refit> refits = {
      {[&] { model.fit(too_short); }, "invalid argument: series 'a' needs at least 14 rows for n_lags=7 and n_forecasts=7"},
      {[&] { model.fit(with_gap); }, "invalid argument: scaler values must be finite"},
      {[&] {
         testing::InterruptFromPoll stop(1);  // stops the network training at its first epoch
         model.fit(testing::planted_frame(planted(), 200));
       },
       "interrupted"},
  };
  for (const Refit& refit : refits) {
    EXPECT_EQ(any_error_of(refit.run), refit.message);
    EXPECT_TRUE(same_result(model.predict_with_known_future(5, known), before));
    EXPECT_EQ(model.to_json(), document);
  }
}

TEST(NeuralPanelTest, ComponentViewsAgreeWithTheForecast) {
  NeuralPanelConfig config = planted_config();
  config.lagged_regressors = {{"price", 3}};
  config.lagged_reg_layers = {4};
  NeuralPanelForecaster model(config);
  model.fit(testing::planted_frame(planted(), 200));
  const NeuralPanelRecord& r = model.record();
  // Beyond the networks' seven steps the last step's output is held, in both.
  const KnownFutureCovariates known = known_future(r, 9);
  const ForecastResult forecast = model.predict_with_known_future(9, known);
  const json::Value components = model.components(9, &known);
  for (const auto& p : forecast.predictions()) {
    const json::Value& step = components.find("series")->find(p.series_id)->as_array()[p.horizon - 1];
    EXPECT_NEAR(step.find("prediction")->as_number(), p.mean, 1e-9 * std::max(1.0, std::abs(p.mean)));
    EXPECT_EQ(step.find("horizon")->as_unsigned(), p.horizon);
    // The parts add up to the prediction.
    const double sum = step.find("trend")->as_number() + step.find("additive_total")->as_number() +
                       step.find("multiplicative_total")->as_number() + step.find("ar_component")->as_number() +
                       step.find("lagged_regressor_component")->as_number();
    EXPECT_NEAR(sum, p.mean, 1e-9 * std::max(1.0, std::abs(p.mean)));
  }
  const json::Value history = model.history_components();
  const json::Array& rows = history.find("series")->find("b")->as_array();
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(rows[6].find("ar_component")->as_number(), 0.0);  // the first n_lags rows have no lags
  EXPECT_NE(rows[7].find("ar_component")->as_number(), 0.0);
  for (const json::Value& row : rows) {
    EXPECT_NEAR(row.find("residual")->as_number() + row.find("fitted")->as_number(), row.find("actual")->as_number(),
                1e-9);
    EXPECT_EQ(row.find("prediction")->as_number(), row.find("fitted")->as_number());
  }
  EXPECT_EQ(model.history_components_json().substr(0, 24), "{\n  \"quantile_levels\": [");
}

TEST(NeuralPanelTest, MessagesInOrder) {
  NeuralPanelForecaster unfitted(planted_config());
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> unfitted_cases = {
      {[&] { unfitted.predict(0); }, "forecast horizon must be positive"},
      {[&] { unfitted.predict(1); }, "NeuralPanelForecaster must be fit before predict"},
      {[&] { unfitted.components(0, nullptr); }, "forecast horizon must be positive"},
      {[&] { unfitted.components(1, nullptr); }, "NeuralPanelForecaster must be fit before predict"},
      {[&] { unfitted.history_components(); }, "NeuralPanelForecaster must be fit before predict"},
      {[&] { unfitted.quantiles_json(0); }, "NeuralPanelForecaster must be fit before predict"},
  };
  for (const Case& c : unfitted_cases) EXPECT_EQ(model_error_of(c.call), c.message);
  const std::string metadata = json::to_string(unfitted.metadata_json());
  EXPECT_NE(metadata.find(R"("normalization":null)"), std::string::npos);
  EXPECT_NE(metadata.find(R"("ar_net":null)"), std::string::npos);
  EXPECT_EQ(metadata.rfind(R"({"changepoints":10,"component_params":{)", 0), 0u);

  NeuralPanelConfig config = testing::cpu_panel_config();
  NeuralPanelForecaster model(config);
  model.fit(testing::daily_frame(testing::planted_series(2, 30)));
  // Horizon 0 is no failure for the quantile view: every series maps to an empty list.
  EXPECT_EQ(model.quantiles_json(0), "{\n  \"quantile_levels\": [\n    0.5\n  ],\n  \"series\": {\n    \"s0\": [],\n    \"s1\": []\n  }\n}");
  EXPECT_EQ(model_error_of([&] { model.predict(2147483648ULL); }), "forecast horizon is too large");
  EXPECT_EQ(json::to_string(*json::to_value(model.metadata_json()).find("lag_config")),
            R"({"lagged_regressors":{},"n_lags":0})");
}

TEST(NeuralPanelTest, RunsInTheRollingOriginBacktester) {
  NeuralPanelConfig config = testing::cpu_panel_config();
  config.n_lags = 3;
  config.n_forecasts = 2;
  config.weekly_fourier_order = 1;
  const NeuralPanelForecaster model(config);
  const ForecastFrame frame = testing::daily_frame(testing::planted_series(3, 40));
  const forecasting::BacktestResult result = forecasting::run_rolling_origin_backtest(
      forecasting::rolling_origin_backtester_new(forecasting::rolling_origin_splitter_expanding(4, 30), 7), model, frame);
  ASSERT_EQ(result.folds.size(), 7u);
  EXPECT_EQ(result.folds[0].predictions.size(), 12u);
  EXPECT_TRUE(std::isfinite(result.metrics->mae));
  EXPECT_FALSE(model.is_fitted());
}

TEST(NeuralPanelTest, WebGpuWithinSinglePrecisionOfTheCpu) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU adapter on this machine";
  const ForecastFrame frame = testing::daily_frame(testing::planted_series(3, 60));
  NeuralPanelConfig config = testing::cpu_panel_config();
  config.n_lags = 7;
  config.n_forecasts = 3;
  config.weekly_fourier_order = 2;
  config.n_changepoints = 3;
  config.ar_layers = {8};
  NeuralPanelForecaster on_cpu(config);
  config.backend = testing::webgpu();
  NeuralPanelForecaster on_gpu(config);
  on_cpu.fit(frame);
  on_gpu.fit(frame);
  const ForecastResult a = on_cpu.predict(5);
  const ForecastResult b = on_gpu.predict(5);
  for (std::size_t i = 0; i < a.predictions().size(); ++i) {
    EXPECT_NEAR(a.predictions()[i].mean, b.predictions()[i].mean, 1e-3 * std::abs(a.predictions()[i].mean));
  }
}

}  // namespace
}  // namespace vantrel::neural
