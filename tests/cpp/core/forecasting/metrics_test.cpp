#include "vantrel/forecasting/metrics.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::ts;

ForecastPrediction p(std::string series, std::string_view day, std::uint64_t horizon, double mean,
                     std::string model = "m") {
  return ForecastPrediction{std::move(series), ts(day), horizon, std::move(model), mean};
}

ForecastActual a(std::string series, std::string_view day, std::uint64_t horizon, double value) {
  return ForecastActual{std::move(series), ts(day), horizon, value};
}

TEST(ForecastMetricsTest, HandComputedValues) {
  const std::vector<ForecastPrediction> predictions = {p("s", "2024-01-06", 1, 2.0), p("s", "2024-01-07", 2, 4.0)};
  const std::vector<ForecastActual> actuals = {a("s", "2024-01-07", 2, 5.0), a("s", "2024-01-06", 1, 1.0)};
  // Training series s out of time order (values by day: 1, 3, 2, 5) and a one-row series that is skipped.
  const std::vector<ForecastActual> training = {a("s", "2024-01-03", 1, 2.0), a("s", "2024-01-01", 1, 1.0),
                                                a("t", "2024-01-01", 1, 9.0), a("s", "2024-01-04", 1, 5.0),
                                                a("s", "2024-01-02", 1, 3.0)};
  const ForecastMetricSet m = evaluate_forecast_metrics(predictions, actuals, training, 1);
  EXPECT_DOUBLE_EQ(m.mae, 1.0);
  EXPECT_DOUBLE_EQ(m.rmse, 1.0);
  EXPECT_DOUBLE_EQ(m.bias, 0.0);
  EXPECT_DOUBLE_EQ(m.wape, 2.0 / 6.0);
  EXPECT_DOUBLE_EQ(m.smape, (2.0 / 3.0 + 2.0 / 9.0) / 2.0);
  EXPECT_DOUBLE_EQ(m.normalized_rmse, 1.0 / 3.0);
  ASSERT_TRUE(m.mase.has_value());
  EXPECT_DOUBLE_EQ(*m.mase, 0.5);  // pooled scale (2 + 1 + 3) / 3 = 2
  // Training actuals without a seasonality are not used, nor checked.
  const std::vector<ForecastActual> bad_training = {a("s", "2024-01-01", 1, std::nan(""))};
  EXPECT_FALSE(evaluate_forecast_metrics(predictions, actuals, bad_training, std::nullopt).mase.has_value());
}

TEST(ForecastMetricsTest, ZeroActuals) {
  const ForecastMetricSet exact =
      evaluate_forecast_metrics(std::vector{p("s", "2024-01-01", 1, 0.0)}, std::vector{a("s", "2024-01-01", 1, 0.0)}, {}, {});
  EXPECT_EQ(exact, ForecastMetricSet{});
  const ForecastMetricSet off =
      evaluate_forecast_metrics(std::vector{p("s", "2024-01-01", 1, 1.0)}, std::vector{a("s", "2024-01-01", 1, 0.0)}, {}, {});
  EXPECT_EQ(off.wape, 0.0);
  EXPECT_EQ(off.smape, 2.0);
  EXPECT_EQ(off.normalized_rmse, 1.0 / 1e-12);
  const ForecastMetricSet same = evaluate_forecast_metrics(std::vector{p("s", "2024-01-01", 1, 3.5)},
                                                           std::vector{a("s", "2024-01-01", 1, 3.5)}, {}, {});
  EXPECT_EQ(same, ForecastMetricSet{});
}

TEST(ForecastMetricsTest, MatchingAndMaseRefusals) {
  const std::vector<ForecastPrediction> one = {p("s", "2024-01-01", 1, 1.0)};
  const std::vector<ForecastActual> actual = {a("s", "2024-01-01", 1, 1.0)};
  const std::vector<ForecastActual> constant = {a("s", "2024-01-01", 1, 2.0), a("s", "2024-01-02", 1, 2.0)};
  struct Case {
    const char* name;
    std::vector<ForecastPrediction> predictions;
    std::vector<ForecastActual> actuals;
    std::vector<ForecastActual> training;
    std::optional<std::uint64_t> seasonality;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no actuals", one, {}, {}, {}, "forecast metrics require at least one actual value"},
      {"two models", {p("s", "2024-01-01", 1, 1.0, "a"), p("s", "2024-01-01", 1, 1.0, "b")}, actual, {}, {},
       "duplicate forecast for series s, timestamp 2024-01-01 00:00:00, horizon 1"},
      {"actual not finite", one, {a("s", "2024-01-01", 1, INFINITY)}, {}, {}, "actual forecast values must be finite"},
      {"duplicate actual", one, {a("s", "2024-01-01", 1, 1.0), a("s", "2024-01-01", 1, 2.0)}, {}, {},
       "duplicate actual for series s, timestamp 2024-01-01 00:00:00, horizon 1"},
      {"missing forecast", one, {a("s", "2024-01-01", 2, 1.0)}, {}, {},
       "missing forecast for series s, timestamp 2024-01-01 00:00:00, horizon 2"},
      {"unmatched forecast", {p("s", "2024-01-01", 1, 1.0), p("t", "2024-01-02", 3, 1.0)}, actual, {}, {},
       "forecast has no matching actual for series t, timestamp 2024-01-02 00:00:00, horizon 3"},
      {"seasonality 0", one, actual, constant, 0, "MASE seasonality must be positive"},
      {"no training", one, actual, {}, 1, "MASE requires training actuals"},
      {"training not finite", one, actual, {a("s", "2024-01-01", 1, std::nan(""))}, 1,
       "training actual values must be finite"},
      {"too short", one, actual, constant, 2, "MASE requires more training rows than the seasonality"},
      {"constant", one, actual, constant, 1, "MASE scale must be non-zero"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { evaluate_forecast_metrics(c.predictions, c.actuals, c.training, c.seasonality); }),
              c.message)
        << c.name;
  }
}

TEST(ForecastMetricsTest, CompetitionMetrics) {
  const std::vector<std::vector<double>> training = {{1, 2, 3, 4, 5}, {7}};
  const std::vector<double> actual = {2, 4};
  const std::vector<double> forecast = {3, 3};
  const CompetitionForecastMetrics plain = competition_forecast_metrics(training, actual, forecast, 1, std::nullopt);
  EXPECT_DOUBLE_EQ(plain.smape, (2.0 / 5.0 + 2.0 / 7.0) / 2.0);
  EXPECT_DOUBLE_EQ(plain.mase, 1.0);
  EXPECT_FALSE(plain.owa.has_value());
  const CompetitionForecastMetrics ratios =
      competition_forecast_metrics(training, actual, forecast, 1, std::pair{0.5, 2.0});
  EXPECT_DOUBLE_EQ(*ratios.smape_ratio_to_baseline, plain.smape / 0.5);
  EXPECT_DOUBLE_EQ(*ratios.mase_ratio_to_baseline, 0.5);
  EXPECT_DOUBLE_EQ(*ratios.owa, 0.5 * (plain.smape / 0.5 + 0.5));
  const CompetitionForecastMetrics zero_base = competition_forecast_metrics(training, std::vector<double>{0.0}, std::vector<double>{0.0}, 1, std::pair{0.0, -0.0});
  EXPECT_EQ(zero_base.smape, 0.0);
  EXPECT_EQ(zero_base.mase_ratio_to_baseline, 0.0);

  struct Case {
    std::vector<std::vector<double>> training;
    std::vector<double> actual, forecast;
    std::uint64_t seasonality;
    std::optional<std::pair<double, double>> baseline;
    const char* message;
  };
  const std::vector<Case> cases = {
      {training, actual, forecast, 0, {}, "competition seasonality must be positive"},
      {training, {}, {}, 1, {}, "competition metrics require at least one actual value"},
      {training, actual, {1}, 1, {}, "competition actual and forecast lengths must match"},
      {training, {1, NAN}, {INFINITY, 1}, 1, {}, "competition actual and forecast values must be finite"},
      {{}, actual, forecast, 1, {}, "competition MASE requires training series"},
      {{{1, 2, 3}, {NAN}}, actual, forecast, 1, {}, "M-competition training values must be finite"},
      {{{1, 2}}, actual, forecast, 2, {}, "M-competition MASE requires more training rows than the seasonality"},
      {{{3, 3, 3}}, actual, forecast, 1, {}, "M-competition MASE scale is zero"},
      {training, actual, forecast, 1, std::pair{-1.0, 1.0}, "competition baseline metrics must be finite and non-negative"},
      {training, actual, forecast, 1, std::pair{1.0, NAN}, "competition baseline metrics must be finite and non-negative"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(invalid_input_message(
                  [&] { competition_forecast_metrics(c.training, c.actual, c.forecast, c.seasonality, c.baseline); }),
              c.message);
  }
}

TEST(ForecastMetricsTest, RmsseAndWrmsse) {
  EXPECT_DOUBLE_EQ(rmsse_scale(std::vector<double>{1, 2, 4}, 1), 2.5);
  const std::pair<std::pair<std::vector<double>, std::uint64_t>, const char*> refused[] = {
      {{{1, 2, 4}, 0}, "RMSSE seasonal_period must be positive"},
      {{{1, 2}, 2}, "RMSSE training history must be longer than seasonal_period"},
      {{{1, NAN, 2}, 1}, "RMSSE training values must be finite"},
      {{{2, 2, 2}, 1}, "RMSSE scale is zero"},
  };
  for (const auto& [input, message] : refused) {
    EXPECT_EQ(invalid_input_message([&] { rmsse_scale(input.first, input.second); }), message);
  }

  const std::vector<WrmsseSeries> series = {{"a", {1, 2, 4}, {3}, {4}, 1.0}, {"b", {0, 1}, {1, 1}, {2, 3}, 3.0}};
  const WrmsseResult result = wrmsse(series, 1);
  ASSERT_EQ(result.series.size(), 2u);
  EXPECT_DOUBLE_EQ(result.series[0].scale, 2.5);
  EXPECT_DOUBLE_EQ(result.series[0].rmsse, std::sqrt(1.0 / 2.5));
  EXPECT_DOUBLE_EQ(result.series[1].rmsse, std::sqrt(2.5));
  EXPECT_DOUBLE_EQ(result.series[1].normalized_weight, 0.75);
  EXPECT_DOUBLE_EQ(result.total, 0.25 * std::sqrt(1.0 / 2.5) + 0.75 * std::sqrt(2.5));

  struct Case {
    std::vector<WrmsseSeries> series;
    std::uint64_t period;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{}, 1, "WRMSSE requires at least one series"},
      {series, 0, "WRMSSE seasonal_period must be positive"},
      {{{" \t", {1, 2}, {1}, {1}, 1}}, 1, "WRMSSE series ids must be non-empty"},
      {{{"a", {1, 2}, {}, {}, 1}}, 1, "WRMSSE actual values must contain at least one horizon"},
      {{{"a", {1, 2}, {1}, {1, 2}, 1}}, 1, "WRMSSE actual and forecast lengths differ for series 'a'"},
      {{{"a", {1, 2}, {1}, {NAN}, 1}}, 1, "WRMSSE actual and forecast values must be finite"},
      {{{"a", {1, 2}, {1}, {1}, -1}}, 1, "WRMSSE weights must be finite and non-negative"},
      {{{"a", {1, 1}, {1}, {1}, 1}}, 1, "RMSSE scale is zero"},
      {{{"a", {1, 2}, {1}, {1}, 0}}, 1, "WRMSSE weights must sum to a positive value"},
  };
  for (const Case& c : cases) EXPECT_EQ(invalid_input_message([&] { wrmsse(c.series, c.period); }), c.message);
}

TEST(ForecastMetricsTest, LevelAggregateAndOrderedWeights) {
  const std::vector<std::pair<std::string, double>> levels = {{"total", 0.2}, {"store", 0.4}};
  const AggregateWrmsse aggregate = aggregate_equal_level_wrmsse(levels);
  EXPECT_DOUBLE_EQ(aggregate.aggregate, 0.3);
  EXPECT_EQ(aggregate.levels[1], (WrmsseLevelScore{"store", 0.4, 0.5, 0.2}));
  const std::vector<std::pair<std::string, double>> no_name = {{"", 0.1}};
  const std::vector<std::pair<std::string, double>> negative = {{"a", -0.1}};
  EXPECT_EQ(invalid_input_message([] { aggregate_equal_level_wrmsse({}); }),
            "aggregate WRMSSE requires at least one hierarchy level");
  EXPECT_EQ(invalid_input_message([&] { aggregate_equal_level_wrmsse(no_name); }), "hierarchy level names must be non-empty");
  EXPECT_EQ(invalid_input_message([&] { aggregate_equal_level_wrmsse(negative); }),
            "hierarchy level WRMSSE values must be finite and non-negative");

  const std::vector<std::string> ids = {"a", "b", "c", "a"};
  const std::vector<std::pair<std::string, double>> raw = {{"a", 2.0}, {"b", -1.0}, {"a", 3.0}};
  EXPECT_EQ(ordered_nonnegative_weights(ids, raw),
            (std::vector<std::pair<std::string, double>>{{"a", 3.0}, {"b", 0.0}, {"c", 0.0}, {"a", 3.0}}));
  const std::vector<std::pair<std::string, double>> only_negative = {{"a", -2.0}};
  EXPECT_EQ(ordered_nonnegative_weights(ids, only_negative)[2].second, 1.0);
  EXPECT_EQ(ordered_nonnegative_weights(ids, {})[0].second, 1.0);
  const std::vector<std::pair<std::string, double>> blank = {{" ", 1.0}};
  const std::vector<std::pair<std::string, double>> infinite = {{"a", INFINITY}};
  EXPECT_EQ(invalid_input_message([&] { ordered_nonnegative_weights({}, raw); }), "ordered weights require at least one id");
  EXPECT_EQ(invalid_input_message([&] { ordered_nonnegative_weights(ids, blank); }), "ordered weight ids must be non-empty");
  EXPECT_EQ(invalid_input_message([&] { ordered_nonnegative_weights(ids, infinite); }), "ordered weights must be finite");
}

TEST(ForecastMetricsTest, JsonForms) {
  EXPECT_EQ(write_forecast_metric_set_json({1.0, 2.5, 0.1, 0.0, 2.0, -1.0, std::nullopt}),
            R"({"mae":1.0,"rmse":2.5,"normalized_rmse":0.1,"wape":0.0,"smape":2.0,"bias":-1.0,"mase":null})");
  EXPECT_EQ(write_forecast_metric_set_json({INFINITY, 0, 0, 0, 0, 0, 0.5}),
            R"({"mae":null,"rmse":0.0,"normalized_rmse":0.0,"wape":0.0,"smape":0.0,"bias":0.0,"mase":0.5})");
  EXPECT_EQ(write_competition_forecast_metrics_json({0.25, 1.0, std::nullopt, std::nullopt, std::nullopt}),
            R"({"smape":0.25,"mase":1.0,"smape_ratio_to_baseline":null,"mase_ratio_to_baseline":null,"owa":null})");
}

}  // namespace
}  // namespace vantrel::forecasting
