#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/local/algorithms/piecewise_test_support.hpp"
#include "vantrel/forecasting/local/algorithms/piecewise_forecast.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"

namespace vantrel::forecasting {
namespace {

using testing::bare_config;
using testing::invalid_input_message;
using testing::day;
using testing::ts;

using testing::kNaN;

// level + slope t, fitted on ten daily rows from 2024-01-01.
FittedPiecewiseLinearSeasonalSeries line_series(double level, double slope, std::vector<double> residuals = {}) {
  FittedPiecewiseLinearSeasonalSeries s;
  s.start_timestamp = ts("2024-01-01");
  s.last_timestamp = ts("2024-01-10");
  s.last_elapsed_days = 9.0;
  s.coefficients = {level, slope};
  s.feature_count = 2;
  s.residuals = std::move(residuals);
  return s;
}

PiecewiseStepParts step_of(const PiecewiseLinearSeasonalConfig& config, const FittedPiecewiseLinearSeasonalSeries& s,
                           std::uint64_t h, std::string_view id = "s") {
  PiecewiseSeriesPredictor predictor(config, id, s);
  return predictor.step(day(9 + static_cast<int>(h)), h);
}

TEST(PiecewiseForecastTest, ReferenceHashAndUniformDraw) {
  EXPECT_EQ(piecewise_series_hash(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(piecewise_series_hash("a"), 0xaf63dc4c8601ec8cULL);
  // The first SplitMix64 output of seed 0 is 0xe220a8397b1dcdaf.
  EXPECT_EQ(piecewise_uniform_draw(0x9e3779b97f4a7c15ULL),
            (static_cast<double>(0xe220a8397b1dcdafULL >> 11) + 0.5) * 0x1p-53);
  EXPECT_EQ(piecewise_uniform_draw(0), 0.5 * 0x1p-53);
}

TEST(PiecewiseForecastTest, TrendAdjustmentsAndResidualShocks) {
  PiecewiseLinearSeasonalConfig config = bare_config();
  config.trend_adjustments = {{1, 2.0}, {3, 1.5}};
  config.trend_adjustments_by_series = {{"s", {{1, 3.0}}}};
  const auto series = line_series(4.0, 1.0);
  // Step h at t = 9 + h: trend 13 + h.
  EXPECT_EQ(step_of(config, series, 1).forecast.mean, 14.0 * 3.0);
  EXPECT_EQ(step_of(config, series, 1, "t").forecast.mean, 14.0 * 2.0);
  EXPECT_EQ(step_of(config, series, 2).forecast.mean, 15.0);
  EXPECT_EQ(step_of(config, series, 3).forecast.mean, 16.0 * 1.5);

  PiecewiseLinearSeasonalConfig shock = bare_config();
  shock.residual_shock_window = 3;
  shock.residual_shock_scale = 0.5;
  shock.residual_shock_decay = 0.5;
  struct Case {
    std::vector<double> residuals;
    std::uint64_t window;
    std::vector<double> added;  // steps 1, 2, 3
  };
  const Case cases[] = {
      {{-7.0, 1.0, 2.0, 3.0}, 3, {1.0, 0.5, 0.25}},
      {{1.0, -2.0, 3.0}, 3, {0.0, 0.0, 0.0}},
      {{5.0, 0.0, 3.0}, 3, {0.0, 0.0, 0.0}},
      {{-1.0, -2.0, -3.0, -6.0}, 10, {-1.5, -0.75, -0.375}},
      {{kNaN, 1.0}, 10, {0.0, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    shock.residual_shock_window = c.window;
    const auto s = line_series(4.0, 1.0, c.residuals);
    for (std::uint64_t h = 1; h <= 3; ++h) {
      const PiecewiseStepParts parts = step_of(shock, s, h);
      EXPECT_EQ(parts.shock, c.added[h - 1]) << h;
      EXPECT_EQ(parts.forecast.mean, 13.0 + static_cast<double>(h) + c.added[h - 1]) << h;
    }
  }
}

TEST(PiecewiseForecastTest, CoefficientUncertainty) {
  PiecewiseLinearSeasonalConfig config = bare_config();
  auto s = line_series(4.0, 1.0);
  s.transformed_residual_scale = 2.0;
  EXPECT_EQ(step_of(config, s, 1).forecast.coefficient_std, 0.0);  // no covariance
  s.coefficient_covariance = {{1.0, 0.0}, {0.0, 0.25}};
  // Row (1, t = 10): q = 1 + 0.25 * 100.
  const PiecewiseStepParts parts = step_of(config, s, 1);
  EXPECT_EQ(parts.forecast.linear_coefficient_std, std::sqrt(26.0) * 2.0);
  EXPECT_EQ(parts.forecast.coefficient_std, std::sqrt(26.0) * 2.0);
  s.coefficient_covariance = {{1.0, 0.0, 0.0}, {0.0, 0.25, 0.0}, {0.0, 0.0, 1.0}};
  EXPECT_EQ(step_of(config, s, 1).forecast.coefficient_std, 0.0);  // not the design's size
  config.coefficient_uncertainty_scale = 0.0;
  s.coefficient_covariance = {{1.0, 0.0}, {0.0, 0.25}};
  EXPECT_EQ(step_of(config, s, 1).forecast.coefficient_std, 0.0);
}

TEST(PiecewiseForecastTest, TrendDrawsAreSeededAndOnlyPastTheHistory) {
  PiecewiseLinearSeasonalConfig config = bare_config();
  config.uncertainty_samples = 50;
  auto s = line_series(4.0, 1.0);
  s.trend_delta_scale = 0.5;
  const auto draws = [&](const PiecewiseLinearSeasonalConfig& c, const FittedPiecewiseLinearSeasonalSeries& series,
                         std::uint64_t h, std::string_view id = "s", double t_offset = 0.0) {
    return piecewise_trend_draws(series, id, day(9 + static_cast<int>(h)), h, 9.0 + static_cast<double>(h) + t_offset, c);
  };
  const auto first = draws(config, s, 1);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size(), 50u);
  EXPECT_EQ(*draws(config, s, 1), *first);
  EXPECT_NE(*draws(config, s, 2), *first);
  EXPECT_NE(*draws(config, s, 1, "other"), *first);
  PiecewiseLinearSeasonalConfig reseeded = config;
  reseeded.uncertainty_seed += 1;
  EXPECT_NE(*draws(reseeded, s, 1), *first);
  // The draws are Q(u_i) g with g = sqrt(h) * trend_uncertainty_scale * trend_delta_scale * f.
  const std::vector<double> expected =
      draw_trend_uncertainty_samples(config, piecewise_series_hash("s"), 1, std::sqrt(1.0) * 1.0 * 0.5 * 1.0, 1.0);
  EXPECT_EQ(*first, expected);

  PiecewiseLinearSeasonalConfig flat = config;
  flat.growth = PiecewiseLinearGrowth::Flat;
  PiecewiseLinearSeasonalConfig no_samples = config;
  no_samples.uncertainty_samples = 0;
  PiecewiseLinearSeasonalConfig no_scale = config;
  no_scale.trend_uncertainty_scale = 0.0;
  auto no_delta = s;
  no_delta.trend_delta_scale = 0.0;
  EXPECT_FALSE(draws(flat, s, 1).has_value());
  EXPECT_FALSE(draws(no_samples, s, 1).has_value());
  EXPECT_FALSE(draws(no_scale, s, 1).has_value());
  EXPECT_FALSE(draws(config, no_delta, 1).has_value());
  EXPECT_FALSE(draws(config, s, 1, "s", -1.0).has_value());  // at the last training day

  // The Laplace policy's draws are symmetric with heavier tails than the normal ones.
  PiecewiseLinearSeasonalConfig many = config;
  many.uncertainty_samples = 20000;
  const auto laplace = draw_trend_uncertainty_samples(many, 7, 1, 1.0, 1.0);
  many.trend_uncertainty_policy = PiecewiseLinearTrendUncertaintyPolicy::Normal;
  const auto normal = draw_trend_uncertainty_samples(many, 7, 1, 1.0, 1.0);
  const auto tail = [](const std::vector<double>& v) {
    return std::count_if(v.begin(), v.end(), [](double x) { return std::abs(x) > 3.0; });
  };
  EXPECT_GT(tail(laplace), 5 * tail(normal));
  double mean = 0.0;
  for (const double x : laplace) mean += x / 20000.0;
  EXPECT_NEAR(mean, 0.0, 0.05);
}

TEST(PiecewiseForecastTest, DrawQuantilesAndIntervals) {
  const std::vector<double> one = {4.0};
  EXPECT_EQ(piecewise_draw_quantile(one, 0.1), 4.0);
  EXPECT_EQ(piecewise_draw_quantile(one, 0.9), 4.0);
  const std::vector<double> three = {0.0, 10.0, 20.0};
  EXPECT_EQ(piecewise_draw_quantile(three, 0.25), 5.0);
  EXPECT_EQ(piecewise_draw_quantile(three, 0.5), 10.0);
  EXPECT_EQ(piecewise_draw_quantile(three, 1.5), 20.0);

  const PiecewiseLinearSeasonalConfig config = bare_config();
  const ForecastPrediction p{"s", day(10), 1, "piecewise_linear_seasonal", 50.0};
  const ForecastIntervalPrediction normal = build_piecewise_interval(p, {}, {}, 50.0, 2.0, 2.0, {}, config, 0.8);
  EXPECT_EQ(normal.lower, 50.0 - 2.5631031282803125);
  EXPECT_EQ(normal.upper, 50.0 + 2.5631031282803125);
  EXPECT_EQ(normal.level, 0.8);
  // Draws shift the bounds by their own quantiles: an asymmetric interval.
  const std::vector<double> draws = {-1.0, 0.0, 0.0, 0.0, 5.0};
  const ForecastIntervalPrediction skewed = build_piecewise_interval(p, draws, draws, 50.0, 2.0, 2.0, {}, config, 0.8);
  EXPECT_EQ(skewed.lower, (piecewise_draw_quantile(draws, 0.1) + 50.0) - 2.5631031282803125);
  EXPECT_EQ(skewed.upper, 2.5631031282803125 + (50.0 + piecewise_draw_quantile(draws, 0.9)));
  EXPECT_GT(skewed.upper - 50.0, 50.0 - skewed.lower);

  PiecewiseLinearSeasonalConfig logistic = bare_config();
  logistic.growth = PiecewiseLinearGrowth::Logistic;
  logistic.cap = 10.0;
  const PiecewiseCapFloor bounds{10.0, 0.0};
  const ForecastIntervalPrediction curve = build_piecewise_interval(p, {}, {}, 0.0, 1.0, 1.0, bounds, logistic, 0.8);
  EXPECT_EQ(curve.lower, piecewise_logistic_transform(-1.2815515641401563, 10.0, 0.0));
  EXPECT_EQ(curve.upper, piecewise_logistic_transform(1.2815515641401563, 10.0, 0.0));
  const ForecastIntervalPrediction wide = build_piecewise_interval(p, {}, {}, 0.0, 1e6, 1e6, bounds, logistic, 0.8);
  EXPECT_EQ(wide.lower, 0.0);
  EXPECT_EQ(wide.upper, 10.0);
}

TEST(PiecewiseForecastTest, PredictionsOfOneSeries) {
  PiecewiseLinearSeasonalConfig config = bare_config();
  auto s = line_series(4.0, 1.0, {2.0, -2.0, 2.0, -2.0});
  const PiecewiseTimestampsBySeries timestamps = {{"s", {day(10), day(12)}}};
  const auto plain = predict_piecewise_seasonal_series("s", s, config, timestamps);
  ASSERT_EQ(plain.predictions.size(), 2u);
  EXPECT_EQ(plain.predictions[1].mean, 16.0);
  EXPECT_EQ(plain.predictions[1].horizon, 2u);
  EXPECT_TRUE(plain.intervals.empty());

  config.interval_levels = {0.8, 0.5};
  const auto with_levels = predict_piecewise_seasonal_series("s", s, config, timestamps);
  ASSERT_EQ(with_levels.intervals.size(), 4u);
  EXPECT_EQ(with_levels.intervals[0].level, 0.8);
  EXPECT_EQ(with_levels.intervals[0].lower, 14.0 - 2.5631031282803125);
  EXPECT_EQ(with_levels.intervals[1].level, 0.5);

  EXPECT_EQ(invalid_input_message([&] { predict_piecewise_seasonal_series("t", s, config, timestamps); }),
            "missing prediction timestamps for series t");
  auto broken = s;
  broken.residuals = {kNaN};
  EXPECT_EQ(invalid_input_message([&] { predict_piecewise_seasonal_series("s", broken, config, timestamps); }),
            "piecewise seasonal residual scale must be finite and nonnegative");
  config.interval_levels.clear();
  EXPECT_EQ(predict_piecewise_seasonal_series("s", broken, config, timestamps).predictions.size(), 2u);

  PiecewiseLinearSeasonalConfig future = bare_config();
  future.extra_regressors = {"x"};
  future.future_regressors = {{"x", {1.0}}};
  auto with_regressor = s;
  with_regressor.coefficients = {4.0, 1.0, 3.0};
  with_regressor.feature_count = 3;
  EXPECT_EQ(invalid_input_message([&] { predict_piecewise_seasonal_series("s", with_regressor, future, timestamps); }),
            "piecewise seasonal future extra regressor x has fewer than 2 values");
}

TEST(PiecewiseForecastTest, SamplesAndQuantilesAgree) {
  PiecewiseLinearSeasonalConfig config = bare_config();
  config.uncertainty_samples = 20000;
  config.trend_uncertainty_scale = 0.0;  // normal samples: mean + residual and coefficient draws
  auto s = line_series(4.0, 1.0, {1.5, -1.5, 1.5, -1.5});
  s.transformed_residual_scale = 1.5;
  s.coefficient_covariance = {{0.01, 0.0}, {0.0, 0.001}};
  const auto samples = piecewise_series_sample_records(config, "s", s, ForecastFrequency::Daily, 2);
  ASSERT_EQ(samples.size(), 40000u);
  EXPECT_EQ(samples[0].timestamp, day(10));
  EXPECT_EQ(samples[20000].horizon, 2u);
  EXPECT_EQ(samples[20000].sample, 0u);
  // Another call gives the same samples; another step another stream.
  EXPECT_EQ(piecewise_series_sample_records(config, "s", s, ForecastFrequency::Daily, 1)[7].prediction,
            samples[7].prediction);
  EXPECT_NE(samples[20007].residual_draw, samples[7].residual_draw);

  const std::vector<double> levels = {0.05, 0.5, 0.95};
  const auto quantiles = piecewise_series_quantile_records(config, "s", s, ForecastFrequency::Daily, 2, levels);
  ASSERT_EQ(quantiles.size(), 6u);
  for (std::size_t step = 0; step < 2; ++step) {
    std::vector<double> values;
    for (std::size_t i = 0; i < 20000; ++i) values.push_back(samples[step * 20000 + i].prediction);
    std::sort(values.begin(), values.end());
    for (std::size_t q = 0; q < levels.size(); ++q) {
      const PiecewiseQuantileRecord& record = quantiles[step * 3 + q];
      EXPECT_EQ(record.quantile, levels[q]);
      EXPECT_EQ(record.mean, samples[step * 20000].mean);
      const double empirical = values[static_cast<std::size_t>(levels[q] * 19999.0)];
      EXPECT_NEAR(empirical, record.prediction, 0.06) << "step " << step << " level " << levels[q];
    }
  }
}

TEST(PiecewiseForecastTest, LogisticSamplesStayStrictlyInsideTheBounds) {
  PiecewiseLinearSeasonalConfig config = bare_config();
  config.growth = PiecewiseLinearGrowth::Logistic;
  config.cap = 10.0;
  config.uncertainty_samples = 200;
  auto s = line_series(40.0, 5.0, {0.5, -0.5});  // a linear predictor deep in the upper tail
  s.transformed_residual_scale = 60.0;
  const auto samples = piecewise_series_sample_records(config, "s", s, ForecastFrequency::Daily, 3);
  const double epsilon = 0x1p-52;
  bool low = false;
  bool high = false;
  for (const PiecewiseSampleRecord& r : samples) {
    EXPECT_GE(r.prediction, 0.0 + epsilon);
    EXPECT_LE(r.prediction, 10.0 - 10.0 * 1e-12);
    low = low || r.prediction < 1.0;
    high = high || r.prediction == 10.0 - 10.0 * 1e-12;
  }
  EXPECT_TRUE(low);
  EXPECT_TRUE(high);
  const std::vector<double> levels = {0.01, 0.99};
  for (const PiecewiseQuantileRecord& r :
       piecewise_series_quantile_records(config, "s", s, ForecastFrequency::Daily, 2, levels)) {
    EXPECT_GT(r.prediction, 0.0);
    EXPECT_LT(r.prediction, 10.0);
  }
}

}  // namespace
}  // namespace vantrel::forecasting
