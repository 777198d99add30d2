#include "vantrel/neural/forecasting/neural_panel_features.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/neural_panel_support.hpp"
#include "test_support.hpp"

namespace vantrel::neural {
namespace {

using forecasting::Covariates;
using forecasting::ForecastFrame;
using forecasting::ForecastRow;
using forecasting::parse_forecast_timestamp;
using testing::error_of;

TEST(NeuralPanelFeaturesTest, SeasonalPositions) {
  struct Case {
    SeasonalityBasis basis;
    const char* timestamp;
    double position;
    double period;
  };
  const std::vector<Case> cases = {
      {WeeklyBasis{}, "2024-01-01 00:00:00", 0.0, 168.0},  // a Monday
      {WeeklyBasis{}, "2024-01-07 12:00:00", 156.0, 168.0},
      {YearlyBasis{}, "2024-01-01 06:00:00", 6.0, 8766.0},
      {YearlyBasis{}, "2024-12-31 00:00:00", 24.0 * 365, 8766.0},  // a leap year's last day
      {DailyBasis{}, "2024-05-05 18:30:00", 18.5, 24.0},
      {DailyBasis{}, "2024-05-05 18:30:45", 18.5 + 45.0 / 3600.0, 24.0},
      {CustomBasis{24.0}, "1970-01-02 00:00:00", 24.0, 24.0},
      {CustomBasis{12.0}, "1969-12-31 18:00:00", -6.0, 12.0},
  };
  for (const Case& c : cases) {
    const auto [position, period] = seasonal_position(c.basis, parse_forecast_timestamp(c.timestamp));
    EXPECT_DOUBLE_EQ(position, c.position) << c.timestamp;
    EXPECT_EQ(period, c.period) << c.timestamp;
  }
  // Fractions of a second are ignored.
  forecasting::ForecastTimestamp t = parse_forecast_timestamp("2024-05-05 18:30:00");
  t.nanos = 999999999;
  EXPECT_EQ(seasonal_position(DailyBasis{}, t).first, 18.5);
}

TEST(NeuralPanelFeaturesTest, SpecsInConfigurationOrder) {
  NeuralPanelConfig config = testing::cpu_panel_config();
  config.daily_fourier_order = 2;
  config.weekly_fourier_order = 1;
  config.custom_seasonalities = {{"shift", {8.0, 1}}};
  config.custom_seasonality_conditions = {{"shift", std::string("on_duty")}};
  config.events = {{"holiday", {-1, 0, 1}}};
  config.future_regressors = {{"temp", NeuralPanelComponentMode::Multiplicative}};
  config.event_global_local = NeuralPanelSharing::Local;
  std::vector<std::string> names;
  const std::vector<FutureFeatureSpec> specs = neural_panel_feature_specs(config);
  for (const FutureFeatureSpec& spec : specs) names.push_back(feature_name(spec));
  EXPECT_EQ(names, (std::vector<std::string>{
                       "seasonality:daily:sin:1", "seasonality:daily:cos:1", "seasonality:daily:sin:2",
                       "seasonality:daily:cos:2", "seasonality:weekly:sin:1", "seasonality:weekly:cos:1",
                       "seasonality:shift:sin:1", "seasonality:shift:cos:1", "event:holiday:-1", "event:holiday:0",
                       "event:holiday:1", "temp"}));
  EXPECT_EQ(std::get<SeasonalityFeature>(specs[6]).condition_name, "on_duty");
  EXPECT_EQ(std::get<SeasonalityFeature>(specs[6]).basis, SeasonalityBasis(CustomBasis{8.0}));
  EXPECT_EQ(feature_sharing(specs[9]), NeuralPanelSharing::Local);
  EXPECT_EQ(feature_component_mode(specs[11]), NeuralPanelComponentMode::Multiplicative);
}

TEST(NeuralPanelFeaturesTest, RowAndStepValues) {
  NeuralPanelConfig config = testing::cpu_panel_config();
  config.weekly_fourier_order = 1;
  config.events = {{"holiday", {0}}};
  config.future_regressors = {{"temp", NeuralPanelComponentMode::Additive}};
  config.custom_seasonality_conditions = {{"weekly", std::string("open")}};
  const std::vector<FutureFeatureSpec> specs = neural_panel_feature_specs(config);
  const auto& sine = std::get<SeasonalityFeature>(specs[0]);
  // Sunday 12:00: position 156 of 168; the weekly terms are gated by "open".
  ForecastRow row{"s", parse_forecast_timestamp("2024-01-07 12:00:00"), 1.0,
                  Covariates{{"open", 2.0}, {"temp", 21.5}, {"holiday", 9.0}}};
  EXPECT_EQ(feature_value_for_row(specs[0], row, config), std::sin(1.0 * 6.283185307179586 * 156.0 / 168.0) * 2.0);
  EXPECT_EQ(feature_value_for_row(specs[2], row, config), 0.0);  // the covariate is "event:holiday:0"
  EXPECT_EQ(feature_value_for_row(specs[3], row, config), 21.5);
  // A covariate the frame marks missing counts as absent.
  row.covariates.insert_or_assign("open", std::nan(""));
  EXPECT_EQ(error_of([&] { feature_value_for_row(specs[0], row, config); }),
            "invalid argument: conditional seasonality 'seasonality:weekly:sin:1' requires known covariate 'open'");
  row.covariates.insert_or_assign("temp", std::nan(""));
  EXPECT_EQ(error_of([&] { feature_value_for_row(specs[3], row, config); }),
            "invalid argument: missing required covariate 'temp' for series s at 2024-01-07 12:00:00");

  // At a forecast step: known covariates, then the series' static ones.
  const std::map<std::string, double> statics{{"open", 3.0}, {"temp", 10.0}};
  const Covariates known{{"temp", 30.0}, {"event:holiday:0", 1.0}};
  const auto t = row.timestamp;
  EXPECT_EQ(feature_value_for_step(specs[0], t, &known, &statics, config.custom_seasonality_conditions).value,
            std::sin(6.283185307179586 * 156.0 / 168.0) * 3.0);
  EXPECT_EQ(feature_value_for_step(specs[3], t, &known, &statics, config.custom_seasonality_conditions).value, 30.0);
  EXPECT_EQ(feature_value_for_step(specs[3], t, nullptr, &statics, config.custom_seasonality_conditions).value, 10.0);
  EXPECT_EQ(feature_value_for_step(specs[2], t, &known, nullptr, config.custom_seasonality_conditions).value, 1.0);
  EXPECT_EQ(feature_value_for_step(specs[2], t, nullptr, nullptr, config.custom_seasonality_conditions).value, 0.0);
  EXPECT_EQ(feature_value_for_step(specs[3], t, nullptr, nullptr, config.custom_seasonality_conditions).error,
            "future regressor 'temp' requires known future covariates for prediction");
  EXPECT_EQ(feature_value_for_step(specs[1], t, nullptr, nullptr, config.custom_seasonality_conditions).error,
            "conditional seasonality 'seasonality:weekly:cos:1' requires known covariate 'open'");
  (void)sine;
}

ForecastFrame lagged_frame(std::size_t a_rows, std::size_t b_rows, std::size_t missing_price_at = SIZE_MAX) {
  std::vector<ForecastRow> rows;
  for (const auto& [id, n] : {std::pair{"a", a_rows}, std::pair{"b", b_rows}}) {
    for (std::size_t t = 0; t < n; ++t) {
      Covariates c{{"price", static_cast<double>(t)}};
      if (std::string(id) == "b" && t == missing_price_at) c = Covariates{};
      rows.push_back(ForecastRow{id, testing::day(static_cast<std::int64_t>(t)), static_cast<double>(t), c});
    }
  }
  return forecasting::forecast_frame_with_default_metadata(std::move(rows), forecasting::ForecastFrequency::Daily);
}

TEST(NeuralPanelFeaturesTest, WindowsOfEverySeries) {
  NeuralPanelConfig config = testing::cpu_panel_config();
  config.n_lags = 2;
  config.n_forecasts = 2;
  config.lagged_regressors = {{"price", 2}};
  // W = 4: a series of W rows gives one window, W + 2 rows three.
  const NeuralPanelDesign design = build_panel_features(lagged_frame(4, 6), config);
  ASSERT_EQ(design.samples.size(), 4u);
  EXPECT_EQ(design.series[1].sample_count, 3u);
  EXPECT_EQ(design.samples[3].start, 2u);
  EXPECT_EQ(design.target_tails.at("b"), (std::vector<double>{4.0, 5.0}));
  // The lagged values are the frame's, held once per row.
  EXPECT_EQ(design.lagged_values[design.series[1].begin + 3], 3.0);

  NeuralPanelConfig no_lags = config;
  no_lags.n_lags = 0;
  no_lags.lagged_regressors.clear();
  EXPECT_EQ(build_panel_features(lagged_frame(4, 6), no_lags).target_tails.at("a"), std::vector<double>{3.0});

  struct Refusal {
    std::function<NeuralPanelDesign()> build;
    std::string message;
  };
  NeuralPanelConfig too_many = config;
  too_many.lagged_regressors = {{"price", 3}};
  NeuralPanelConfig invalid = config;
  invalid.n_forecasts = 0;
  NeuralPanelConfig huge = config;
  huge.n_lags = UINT64_MAX;
  huge.lagged_regressors.clear();
  const std::vector<Refusal> refusals = {
      {[&] { return build_panel_features(lagged_frame(4, 6), invalid); }, "n_forecasts must be positive"},
      {[&] { return build_panel_features(lagged_frame(4, 6), too_many); },
       "lagged regressor 'price' has 3 lags, more than n_lags=2"},
      {[&] { return build_panel_features(lagged_frame(4, 6), huge); }, "n_lags + n_forecasts is too large"},
      {[&] { return build_panel_features(lagged_frame(4, 3), config); },
       "series 'b' needs at least 4 rows for n_lags=2 and n_forecasts=2"},
      // The lag rows of b's second window (rows 1 and 2) miss the covariate at row 2.
      {[&] { return build_panel_features(lagged_frame(4, 6, 2), config); },
       "missing required covariate 'price' for series b at 2024-01-03 00:00:00"},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(error_of([&] { r.build(); }), "invalid argument: " + r.message);
}

TEST(NeuralPanelFeaturesTest, SmallHelpers) {
  using Pair = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(split_lane_id("a:b:c"), Pair(std::pair<std::string, std::string>{"a", "b:c"}));
  EXPECT_EQ(split_lane_id("a->b"), Pair(std::pair<std::string, std::string>{"a", "b"}));
  EXPECT_EQ(split_lane_id("a->b:c"), Pair(std::pair<std::string, std::string>{"a->b", "c"}));
  EXPECT_EQ(split_lane_id(":b"), Pair(std::pair<std::string, std::string>{"", "b"}));
  EXPECT_EQ(split_lane_id("ab"), std::nullopt);
  EXPECT_EQ(fit_row_to_width(std::vector<double>{1, 2, 3}, 2), (std::vector<double>{1, 2}));
  EXPECT_EQ(fit_row_to_width(std::vector<double>{1, 2, 3}, 5), (std::vector<double>{1, 2, 3, 0, 0}));
  const std::vector<ForecastRow> rows = {ForecastRow{"s", testing::day(0), 1.0, Covariates{{"x", 1.5}}},
                                         ForecastRow{"s", testing::day(1), 1.0, Covariates{{"x", 2.5}}},
                                         ForecastRow{"s", testing::day(2), 1.0, Covariates{}},
                                         ForecastRow{"s", testing::day(3), 1.0, Covariates{}}};
  EXPECT_EQ(covariate_column(std::span(rows).first(2), "x"), (std::vector<double>{1.5, 2.5}));
  EXPECT_EQ(error_of([&] { covariate_column(rows, "x"); }),
            "invalid argument: missing required covariate 'x' for series s at 2024-01-03 00:00:00");
}

}  // namespace
}  // namespace vantrel::neural
