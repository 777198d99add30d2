#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "forecasting/local/forecasters/forecaster_test_support.hpp"
#include "vantrel/forecasting/local/algorithms/piecewise_design.hpp"
#include "vantrel/forecasting/local/forecasters/piecewise_forecaster.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::means_of;
using testing::series_frame;
using testing::day;
using testing::ts;

using testing::kNaN;
using testing::kTwoPi;

// A daily frame of the given series, each defined by its value at day t (and its covariates).
ForecastFrame daily_frame(const std::vector<std::string>& ids, int days, const std::function<double(std::size_t, int)>& value,
                          const std::function<Covariates(std::size_t, int)>& covariates = {},
                          ForecastFrameMetadata metadata = {}) {
  std::vector<ForecastRow> rows;
  for (std::size_t s = 0; s < ids.size(); ++s) {
    for (int t = 0; t < days; ++t) {
      rows.push_back(ForecastRow{ids[s], day(t), value(s, t), covariates ? covariates(s, t) : Covariates{}});
    }
  }
  return forecast_frame_new(std::move(rows), ForecastFrequency::Daily, std::move(metadata));
}

// A small deterministic perturbation in [-0.05, 0.05].
double jitter(std::size_t s, int t) { return 0.05 * std::sin(12.9898 * (t + 1) + 78.233 * static_cast<double>(s)); }

double true_trend(int t) { return t < 40 ? 10.0 + 0.5 * t : 30.0 - 0.2 * (t - 40); }
double true_weekly(int t) { return 3.0 * std::sin(kTwoPi * t / 7.0) + 1.5 * std::cos(kTwoPi * t / 7.0); }

json::Value parse(const std::string& text) {
  json::Reader reader(text);
  json::Value value = reader.read_value();
  reader.finish();
  return value;
}

TEST(PiecewiseForecasterTest, RecoversATrendWithAChangepointAndWeeklySeasonality) {
  const ForecastFrame frame =
      daily_frame({"a"}, 120, [](std::size_t s, int t) { return true_trend(t) + true_weekly(t) + jitter(s, t); });
  PiecewiseLinearSeasonalConfig config;
  config.changepoint_timestamps = {day(40)};
  PiecewiseLinearSeasonalForecaster forecaster(config);
  forecaster.fit(frame);
  const FittedPiecewiseLinearSeasonalSeries& series = forecaster.fitted()->series.at("a");
  ASSERT_EQ(series.changepoints, std::vector<double>{40.0});
  ASSERT_EQ(series.feature_count, 9u);
  const std::vector<double>& b = series.coefficients;
  EXPECT_NEAR(b[0], 10.0, 0.05);
  EXPECT_NEAR(b[1], 0.5, 0.005);
  EXPECT_NEAR(b[2], -0.7, 0.005);
  EXPECT_NEAR(b[3], 3.0, 0.03);  // weekly sin, cos of order 1
  EXPECT_NEAR(b[4], 1.5, 0.03);
  for (std::size_t j = 5; j < 9; ++j) EXPECT_NEAR(b[j], 0.0, 0.03) << j;

  const json::Value history = parse(forecaster.history_components_json());
  const json::Array& records = history.find("records")->as_array();
  ASSERT_EQ(records.size(), 120u);
  for (int t = 0; t < 120; t += 7) {
    const json::Value& record = records[static_cast<std::size_t>(t)];
    EXPECT_NEAR(record.find("trend")->as_number(), true_trend(t), 0.06) << t;
    EXPECT_NEAR(record.find("components")->find("weekly")->as_number(), true_weekly(t), 0.06) << t;
    EXPECT_NEAR(record.find("fitted")->as_number(), true_trend(t) + true_weekly(t), 0.1) << t;
  }
  const ForecastResult result = forecaster.predict(14);
  for (int h = 1; h <= 14; ++h) {
    EXPECT_NEAR(result.predictions()[static_cast<std::size_t>(h - 1)].mean, true_trend(119 + h) + true_weekly(119 + h), 0.1);
  }

  // The automatic changepoints find the same shape.
  PiecewiseLinearSeasonalForecaster automatic;
  automatic.fit(frame);
  const ForecastResult auto_result = automatic.predict(14);
  for (int h = 1; h <= 14; ++h) {
    EXPECT_NEAR(auto_result.predictions()[static_cast<std::size_t>(h - 1)].mean,
                true_trend(119 + h) + true_weekly(119 + h), 0.5);
  }
}

TEST(PiecewiseForecasterTest, LogisticGrowthRespectsCapAndFloor) {
  const ForecastFrame frame = daily_frame({"a", "b"}, 60, [](std::size_t s, int t) {
    return 2.0 + 8.0 / (1.0 + std::exp(-(t - 25.0 - 5.0 * static_cast<double>(s)) / 5.0)) * 0.98 + 0.01 + 0.5 * jitter(s, t);
  });
  PiecewiseLinearSeasonalConfig config;
  config.growth = PiecewiseLinearGrowth::Logistic;
  config.cap = 10.0;
  config.floor = 2.0;
  config.interval_levels = {0.5, 0.95};
  config.uncertainty_samples = 100;
  config.quantile_levels = {0.01, 0.5, 0.99};
  PiecewiseLinearSeasonalForecaster forecaster(config);
  forecaster.fit(frame);
  const ForecastResult result = forecaster.predict(60);
  for (const ForecastPrediction& p : result.predictions()) {
    EXPECT_GE(p.mean, 2.0);
    EXPECT_LE(p.mean, 10.0);
  }
  ASSERT_EQ(result.intervals().size(), 240u);
  for (const ForecastIntervalPrediction& i : result.intervals()) {
    EXPECT_GE(i.lower, 2.0);
    EXPECT_LE(i.upper, 10.0);
  }
  EXPECT_GT(result.predictions()[59].mean, 9.5);  // saturating towards the cap
  const json::Value samples = parse(forecaster.samples_json(30));
  for (const json::Value& record : samples.find("records")->as_array()) {
    EXPECT_GT(record.find("prediction")->as_number(), 2.0);
    EXPECT_LT(record.find("prediction")->as_number(), 10.0);
  }
  const json::Value quantiles = parse(forecaster.quantiles_json(30, std::nullopt));
  for (const json::Value& record : quantiles.find("records")->as_array()) {
    EXPECT_GT(record.find("prediction")->as_number(), 2.0);
    EXPECT_LT(record.find("prediction")->as_number(), 10.0);
  }
  // A cap regressor needs its future values.
  PiecewiseLinearSeasonalConfig by_regressor = config;
  by_regressor.cap.reset();
  by_regressor.cap_regressor = "cap";
  const ForecastFrame capped = daily_frame(
      {"a"}, 30, [](std::size_t, int t) { return 3.0 + 0.1 * t; }, [](std::size_t, int) { return Covariates{{"cap", 12.0}}; });
  PiecewiseLinearSeasonalForecaster regressor_forecaster(by_regressor);
  regressor_forecaster.fit(capped);
  EXPECT_EQ(invalid_input_message([&] { regressor_forecaster.predict(2); }),
            "piecewise seasonal future cap_regressor cap is missing");
  by_regressor.future_regressors = {{"cap", {12.0, 12.0}}};
  const ForecastResult bounded = regressor_forecaster.with_config(by_regressor).predict(2);
  for (const ForecastIntervalPrediction& i : bounded.intervals()) EXPECT_LE(i.upper, 12.0);
}

TEST(PiecewiseForecasterTest, IntervalsWidenWithTheHorizon) {
  const ForecastFrame frame =
      daily_frame({"a"}, 90, [](std::size_t s, int t) { return true_trend(t % 50) + true_weekly(t) + 20.0 * jitter(s, t); });
  for (const std::uint64_t samples : {std::uint64_t{0}, std::uint64_t{500}}) {
    PiecewiseLinearSeasonalConfig config;
    config.interval_levels = {0.8};
    config.uncertainty_samples = samples;
    PiecewiseLinearSeasonalForecaster forecaster(config);
    forecaster.fit(frame);
    const ForecastResult result = forecaster.predict(60);
    const auto width = [&](std::size_t h) { return result.intervals()[h - 1].upper - result.intervals()[h - 1].lower; };
    EXPECT_LT(width(1), width(20)) << samples;
    EXPECT_LT(width(20), width(60)) << samples;
    for (std::size_t h = 1; h <= 60; ++h) {
      EXPECT_LT(result.intervals()[h - 1].lower, result.predictions()[h - 1].mean);
      EXPECT_GT(result.intervals()[h - 1].upper, result.predictions()[h - 1].mean);
    }
  }
}

TEST(PiecewiseForecasterTest, AutomaticSeasonalities) {
  struct Case {
    ForecastFrequency frequency;
    int rows;
    std::uint64_t weekly;  // configured
    std::uint64_t yearly_after, weekly_after, daily_after;
  };
  const Case cases[] = {
      {ForecastFrequency::Hourly, 73, 3, 0, 3, 4},      // 3 days
      {ForecastFrequency::Daily, 731, 3, 10, 3, 0},     // 2 years
      {ForecastFrequency::Weekly, 157, 3, 10, 3, 0},    // 3 years
      {ForecastFrequency::Daily, 21, 0, 0, 3, 0},       // 20 days
      {ForecastFrequency::Daily, 11, 0, 0, 0, 0},       // 10 days
      {ForecastFrequency::Weekly, 200, 0, 10, 0, 0},
      {ForecastFrequency::Hourly, 48, 3, 0, 3, 0},      // 47 hours
  };
  for (const Case& c : cases) {
    std::vector<double> targets(static_cast<std::size_t>(c.rows));
    for (std::size_t i = 0; i < targets.size(); ++i) targets[i] = 5.0 + std::sin(static_cast<double>(i));
    const ForecastFrame frame = series_frame({{"a", targets}}, {}, c.frequency);
    PiecewiseLinearSeasonalConfig config;
    config.weekly_fourier_order = c.weekly;
    config.changepoints = 3;
    PiecewiseLinearSeasonalConfig effective = config;
    apply_auto_seasonality(effective, frame);
    EXPECT_EQ(effective.yearly_fourier_order, c.yearly_after) << c.rows;
    EXPECT_EQ(effective.weekly_fourier_order, c.weekly_after) << c.rows;
    EXPECT_EQ(effective.daily_fourier_order, c.daily_after) << c.rows;
  }
  PiecewiseLinearSeasonalConfig six;
  six.yearly_fourier_order = 6;
  std::vector<double> long_targets(800, 1.0);
  const ForecastFrame two_years = series_frame({{"a", long_targets}});
  apply_auto_seasonality(six, two_years);
  EXPECT_EQ(six.yearly_fourier_order, 6u);

  // The forecaster keeps the effective orders; a refit on a short history keeps them.
  PiecewiseLinearSeasonalConfig config;
  config.changepoints = 2;
  PiecewiseLinearSeasonalForecaster forecaster(config);
  EXPECT_TRUE(forecaster.metadata_json().find("residual_rmse")->is_null());
  forecaster.fit(two_years);
  EXPECT_EQ(forecaster.config().yearly_fourier_order, 10u);
  const json::Value metadata = forecaster.metadata_json();
  EXPECT_EQ(metadata.find("yearly_fourier_order")->as_unsigned(), 10u);
  EXPECT_TRUE(metadata.find("residual_rmse")->is_number());
  EXPECT_EQ(metadata.as_object().size(), 51u);
  forecaster.fit(series_frame({{"b", {1.0, 2.0, 3.0, 4.0}}}));
  EXPECT_EQ(forecaster.config().yearly_fourier_order, 10u);
  EXPECT_EQ(forecaster.fitted_series_ids(), std::vector<std::string>{"b"});
}

TEST(PiecewiseForecasterTest, MissingTargetsAnchorsAndChecks) {
  const ForecastFrame frame = series_frame({{"a", {1, 2, 3, 4, 5, 6}}, {"b", {2, 4, 6, 8, kNaN, kNaN}}});
  PiecewiseLinearSeasonalConfig config;
  config.changepoints = 2;
  config.uncertainty_samples = 2;
  config.quantile_levels = {0.5};
  PiecewiseLinearSeasonalForecaster forecaster(config);
  EXPECT_EQ(invalid_input_message([&] { forecaster.predict(0); }), "forecaster must be fitted before predict");
  EXPECT_EQ(invalid_input_message([&] { forecaster.samples_json(0); }), "forecast horizon must be positive");
  EXPECT_EQ(invalid_input_message([&] { forecaster.quantiles_json(1, std::vector<double>{0.0}); }),
            "quantile levels must be finite and in (0, 1)");
  EXPECT_EQ(invalid_input_message([&] { forecaster.quantiles_json(1, std::vector<double>{0.5, 0.5}); }),
            "quantile levels must be unique");
  EXPECT_EQ(invalid_input_message([&] { forecaster.components_json(1); }), "forecaster must be fitted before predict");
  EXPECT_EQ(invalid_input_message([&] { forecaster.history_components_json(); }),
            "forecaster must be fitted before predict");
  forecaster.fit(frame);
  EXPECT_EQ(invalid_input_message([&] { forecaster.predict(0); }), "forecast horizon must be positive");
  EXPECT_EQ(invalid_input_message([&] { forecaster.predict(2147483648ULL); }), "forecast horizon is too large");

  // Predictions of b start after its last row in the frame given to fit; samples and quantiles
  // after its last observed row.
  const ForecastResult result = forecaster.predict(1);
  EXPECT_EQ(result.predictions()[1].series_id, "b");
  EXPECT_EQ(result.predictions()[1].timestamp, day(6));
  const json::Value samples = parse(forecaster.samples_json(1));
  EXPECT_EQ(samples.find("records")->as_array()[2].find("timestamp")->as_string(), "2024-01-05T00:00:00");
  const json::Value components = parse(forecaster.components_json(1));
  EXPECT_EQ(components.find("records")->as_array()[1].find("timestamp")->as_string(), "2024-01-07T00:00:00");
  const json::Value history = parse(forecaster.history_components_json());
  ASSERT_EQ(history.find("records")->as_array().size(), 12u);
  EXPECT_TRUE(history.find("records")->as_array()[11].find("actual")->is_null());

  // A state without anchors steps from each series' last training timestamp.
  PiecewiseLinearSeasonalForecasterRecord record = forecaster.record();
  record.fitted->anchor_timestamp_by_series.clear();
  const PiecewiseLinearSeasonalForecaster unanchored(record);
  EXPECT_EQ(unanchored.predict(1).predictions()[1].timestamp, day(4));

  // A failed fit keeps the previous state.
  EXPECT_EQ(invalid_input_message([&] { forecaster.fit(series_frame({{"c", {1.0}}})); }),
            "series c requires at least two rows for piecewise linear seasonal forecasting");
  EXPECT_EQ(forecaster.predict(1), result);
  EXPECT_EQ(invalid_input_message([&] { forecaster.fit(series_frame({{"c", {1.0, 2.0}}, {"d", {kNaN, kNaN}}})); }),
            "piecewise_linear_seasonal requires at least one observed target row for series d");
}

TEST(PiecewiseForecasterTest, PredictionAtGivenTimestamps) {
  PiecewiseLinearSeasonalConfig config;
  config.changepoints = 2;
  PiecewiseLinearSeasonalForecaster forecaster(config);
  const PiecewiseTimestampsBySeries good = {{"a", {day(6), day(9)}}, {"b", {day(7)}}};
  EXPECT_EQ(invalid_input_message([&] { forecaster.predict_at_timestamps(good); }),
            "forecaster must be fitted before predict");
  forecaster.fit(series_frame({{"a", {1, 2, 3, 4, 5, 6}}, {"b", {2, 4, 6, 8, 10, 12}}}));
  const ForecastResult result = forecaster.predict_at_timestamps(good);
  ASSERT_EQ(result.predictions().size(), 3u);
  EXPECT_EQ(result.predictions()[1].timestamp, day(9));
  EXPECT_EQ(result.predictions()[1].horizon, 2u);
  EXPECT_EQ(result.predictions()[0].mean, forecaster.predict(1).predictions()[0].mean);
  struct Case {
    PiecewiseTimestampsBySeries timestamps;
    const char* message;
  };
  const Case cases[] = {
      {{}, "future_timestamps must contain at least one timestamp"},
      {{{"b", {day(7)}}, {"z", {day(7)}}}, "future_timestamps_by_series is missing fitted series a"},
      {{{"a", {}}, {"b", {day(7)}}}, "future_timestamps for series a must not be empty"},
      {{{"a", {day(5)}}, {"b", {day(7)}}},
       "future_timestamps for series a must be strictly after the last training timestamp and increasing"},
      {{{"a", {day(7), day(7)}}, {"b", {day(7)}}},
       "future_timestamps for series a must be strictly after the last training timestamp and increasing"},
      {{{"a", {day(6)}}, {"b", {day(7)}}, {"z", {day(7)}}}, "future_timestamps_by_series contains unknown series z"},
  };
  for (const Case& c : cases) EXPECT_EQ(invalid_input_message([&] { forecaster.predict_at_timestamps(c.timestamps); }), c.message);
  const PiecewiseTimestampsBySeries one_second = {{"a", {ForecastTimestamp{day(5).seconds + 1, 0}}}, {"b", {day(6)}}};
  EXPECT_EQ(forecaster.predict_at_timestamps(one_second).predictions().size(), 2u);
}

TEST(PiecewiseForecasterTest, DocumentsAndArtifact) {
  PiecewiseLinearSeasonalConfig config;
  config.changepoints = 3;
  config.interval_levels = {0.9};
  config.extra_regressors = {"x"};
  config.future_regressors = {{"x", {1.0, 2.0, 3.0}}};
  config.future_regressors_by_series = {{"b", {{"x", {0.0, 0.0, 0.0}}}}};
  const ForecastFrame frame = daily_frame(
      {"a", "b"}, 20, [](std::size_t s, int t) { return 5.0 + t + 2.0 * (t % 3) + static_cast<double>(s); },
      [](std::size_t, int t) { return Covariates{{"x", static_cast<double>(t % 3)}}; });
  PiecewiseLinearSeasonalForecaster forecaster(config);
  forecaster.fit(frame);

  const std::string samples = forecaster.samples_json(3);
  EXPECT_EQ(samples,
            R"({"columns":["series_id","timestamp","horizon","sample","prediction","mean","residual_draw",)"
            R"("coefficient_draw","trend_draw"],"model":"piecewise_linear_seasonal","records":[],"sample_count":0})");
  const std::string quantiles = forecaster.quantiles_json(2, std::vector<double>{0.9, 0.1});
  const json::Value q = parse(quantiles);
  const std::string head =
      R"({"columns":["series_id","timestamp","horizon","quantile","prediction","mean"],"model":"piecewise_linear_)"
      R"(seasonal","quantile_levels":[0.9,0.1],"records":[{"horizon":1,)";
  EXPECT_EQ(quantiles.substr(0, head.size()), head);
  ASSERT_EQ(q.find("records")->as_array().size(), 8u);
  // The text and the document are the same JSON.
  std::string written;
  json::Writer(written).write_value(forecaster.quantiles_document(2, std::vector<double>{0.9, 0.1}));
  EXPECT_EQ(written, quantiles);
  PiecewiseLinearSeasonalConfig sampled = config;
  sampled.uncertainty_samples = 3;
  const PiecewiseLinearSeasonalForecaster with_samples = forecaster.with_config(sampled);
  std::string sample_document;
  json::Writer(sample_document).write_value(with_samples.samples_document(2));
  EXPECT_EQ(sample_document, with_samples.samples_json(2));
  EXPECT_EQ(parse(sample_document).find("records")->as_array().size(), 12u);

  const json::Value components = parse(forecaster.components_json(3));
  const json::Array& records = components.find("records")->as_array();
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[0].find("components")->find("regressors")->as_object().count("x"), 1u);
  // Series b reads its own future values (0), series a the shared ones.
  EXPECT_EQ(records[3].find("components")->find("regressor_total")->as_number(),
            forecaster.fitted()->series.at("b").coefficients.back() *
                ((0.0 - forecaster.fitted()->series.at("b").regressor_stats.at("x").mean) /
                 forecaster.fitted()->series.at("b").regressor_stats.at("x").scale));
  EXPECT_EQ(invalid_input_message([&] { forecaster.predict(4); }),
            "piecewise seasonal future extra regressor x has fewer than 4 values");

  // The artifact gives back a forecaster that predicts the same.
  const PiecewiseLinearSeasonalForecaster back = PiecewiseLinearSeasonalForecaster::from_json(forecaster.to_json());
  EXPECT_EQ(back.predict(3), forecaster.predict(3));
  EXPECT_EQ(back.to_json(), forecaster.to_json());
  EXPECT_EQ(forecaster.to_json(), piecewise_linear_seasonal_to_json(forecaster.record()));
  const PiecewiseLinearSeasonalForecaster unfitted(config);
  EXPECT_FALSE(PiecewiseLinearSeasonalForecaster::from_json(unfitted.to_json()).is_fitted());
}

TEST(PiecewiseForecasterTest, SameResultsOnOneAndManyThreads) {
  PiecewiseLinearSeasonalConfig config;
  config.interval_levels = {0.8};
  config.uncertainty_samples = 20;
  config.fit_loss = PiecewiseLinearFitLoss::Huber;
  std::vector<std::string> ids;
  for (int s = 0; s < 150; ++s) ids.push_back("s" + std::to_string(1000 + s));
  const ForecastFrame frame = daily_frame(ids, 40, [](std::size_t s, int t) {
    return 10.0 + 0.1 * static_cast<double>(s % 7) * t + true_weekly(t) + 5.0 * jitter(s, t);
  });
  const auto run = [&](int threads) {
    tbb::task_arena arena(threads);
    return arena.execute([&] {
      PiecewiseLinearSeasonalForecaster forecaster(config);
      forecaster.fit(frame);
      return std::make_pair(forecaster.predict(7), forecaster.samples_json(3));
    });
  };
  const auto one = run(1);
  const auto four = run(4);
  EXPECT_EQ(one.first, four.first);
  EXPECT_EQ(one.second, four.second);
  EXPECT_EQ(one.first.predictions().size(), 150u * 7u);

  // With several failing series the lowest one is reported, whatever the timing: two short series
  // end before the changepoint.
  std::vector<ForecastRow> rows;
  for (const ForecastRow& row : frame.rows()) {
    const bool short_series = row.series_id == "s1040" || row.series_id == "s1120";
    if (!short_series || row.timestamp < day(10)) rows.push_back(row);
  }
  PiecewiseLinearSeasonalConfig explicit_changepoint = config;
  explicit_changepoint.changepoint_timestamps = {day(20)};
  const ForecastFrame partly = forecast_frame_new(rows, ForecastFrequency::Daily, testing::irregular());
  for (const int threads : {1, 4}) {
    tbb::task_arena arena(threads);
    arena.execute([&] {
      PiecewiseLinearSeasonalForecaster failing(explicit_changepoint);
      EXPECT_EQ(invalid_input_message([&] { failing.fit(partly); }),
                "changepoint timestamp 2024-01-21 00:00:00 must be inside the training range for series s1040");
    });
  }
}

}  // namespace
}  // namespace vantrel::forecasting
