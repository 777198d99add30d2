#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/local/algorithms/piecewise_test_support.hpp"
#include "vantrel/forecasting/local/algorithms/piecewise_design.hpp"

namespace vantrel::forecasting {
namespace {

using testing::bare_config;
using testing::invalid_input_message;
using testing::ts;

using testing::kTwoPi;
using testing::kNaN;

std::vector<double> days(std::size_t n) {
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<double>(i) * 1.5);
  return out;
}

TEST(PiecewiseDesignTest, AutomaticChangepointsSpreadByRowCount) {
  struct Case {
    std::size_t rows;
    double range;
    std::uint64_t changepoints;
    std::vector<std::size_t> at;  // row positions
  };
  std::vector<std::size_t> hundred;
  for (std::size_t i = 1; i <= 25; ++i) hundred.push_back(i * 98 / 26);
  const Case cases[] = {
      {2, 1.0, 25, {}},
      {3, 1.0, 25, {1}},
      {100, 1.0, 25, hundred},
      {11, 0.5, 25, {1, 2, 3, 4}},
      {11, 0.5, 2, {1, 3}},
      {50, 1.0, 0, {}},
  };
  for (const Case& c : cases) {
    PiecewiseLinearSeasonalConfig config;
    config.changepoint_range = c.range;
    config.changepoints = c.changepoints;
    const std::vector<double> elapsed = days(c.rows);
    std::vector<double> expected;
    for (const std::size_t i : c.at) expected.push_back(elapsed[i]);
    EXPECT_EQ(place_auto_changepoints(elapsed, config), expected) << c.rows << " rows, range " << c.range;
  }
  EXPECT_EQ(hundred.front(), 3u);
  EXPECT_EQ(hundred.back(), 94u);
}

TEST(PiecewiseDesignTest, ExplicitChangepointsLieStrictlyInsideTheTrainingRange) {
  const ForecastTimestamp first = ts("2024-01-01");
  const ForecastTimestamp last = ts("2024-01-10");
  EXPECT_EQ(explicit_changepoint_elapsed_days(ts("2024-01-03 12:00:00"), first, last, "s"), 2.5);
  EXPECT_EQ(invalid_input_message([&] { explicit_changepoint_elapsed_days(first, first, last, "s"); }),
            "changepoint timestamp 2024-01-01 00:00:00 must be inside the training range for series s");
  EXPECT_EQ(invalid_input_message([&] { explicit_changepoint_elapsed_days(last, first, last, "s"); }),
            "changepoint timestamp 2024-01-10 00:00:00 must be inside the training range for series s");
  EXPECT_EQ(invalid_input_message(
                [&] { explicit_changepoint_elapsed_days(ts("2024-01-10T00:00:00.25Z"), first, last, "b"); }),
            "changepoint timestamp 2024-01-10 00:00:00.250 must be inside the training range for series b");
}

TEST(PiecewiseDesignTest, RowLayoutAndValues) {
  PiecewiseLinearSeasonalConfig config;
  config.yearly_fourier_order = 1;
  config.weekly_fourier_order = 2;
  config.daily_fourier_order = 1;
  config.custom_seasonalities = {PiecewiseLinearSeasonality{"monthly", 30.5, 1, std::nullopt, std::nullopt, std::nullopt}};
  config.events = {PiecewiseLinearEvent{"promo", ts("2024-01-05"), -1, 1}};
  config.extra_regressors = {"price", "flag"};
  const std::vector<double> changepoints = {2.0, 4.0};
  const std::map<std::string, PiecewiseLinearRegressorStats> stats = {{"price", {10.0, 4.0, true}}};
  ASSERT_EQ(piecewise_feature_count(config, 2), 2u + 2 + 2 * (1 + 2 + 1 + 1) + 3 + 2);

  const Covariates covariates{{"price", 18.0}, {"flag", 1.0}};
  PiecewiseRowContext context;
  context.changepoints = changepoints;
  context.config = &config;
  context.training_covariates = &covariates;
  context.regressor_stats = &stats;
  context.timestamp = ts("2024-01-06 23:00:00");  // one calendar day after the event, late in the day
  const double t = 3.25;
  std::vector<double> row(piecewise_feature_count(config, 2));
  build_piecewise_design_row(row, context, t);

  const auto pair = [&](double j, double period) {
    const double angle = ((j * kTwoPi) * t) / period;
    return std::vector<double>{std::sin(angle), std::cos(angle)};
  };
  std::vector<double> expected = {1.0, t, 1.25, 0.0};
  for (const auto& p : {pair(1, 365.25), pair(1, 7.0), pair(2, 7.0)}) expected.insert(expected.end(), p.begin(), p.end());
  expected.push_back(std::sin(kTwoPi * t));
  expected.push_back(std::cos(kTwoPi * t));
  for (const double v : pair(1, 30.5)) expected.push_back(v);
  expected.insert(expected.end(), {0.0, 0.0, 1.0});  // promo[-1], promo[0], promo[1]
  expected.insert(expected.end(), {2.0, 1.0});       // price standardised, flag as is
  EXPECT_EQ(row, expected);

  // Flat growth keeps the trend columns, at zero.
  config.growth = PiecewiseLinearGrowth::Flat;
  build_piecewise_design_row(row, context, t);
  EXPECT_EQ(row[1], 0.0);
  EXPECT_EQ(row[2], 0.0);
  EXPECT_EQ(row[3], 0.0);
  EXPECT_EQ(row[0], 1.0);
}

TEST(PiecewiseDesignTest, EventKeysAreSharedByNameAndFollowCalendarDates) {
  PiecewiseLinearSeasonalConfig config = bare_config();
  config.events = {PiecewiseLinearEvent{"promo", ts("2024-01-10 18:00:00"), 0, 1},
                   PiecewiseLinearEvent{"b", ts("2024-01-01"), -2, -1},
                   PiecewiseLinearEvent{"promo", ts("2024-01-20"), 0, 1}};
  const std::vector<PiecewiseEventKey> expected = {{"b", -2}, {"b", -1}, {"promo", 0}, {"promo", 1}};
  EXPECT_EQ(piecewise_event_keys(config), expected);
  PiecewiseRowContext context;
  context.config = &config;
  const Covariates none;
  context.training_covariates = &none;
  struct Case {
    const char* timestamp;
    std::vector<double> events;
  };
  const Case cases[] = {
      {"2024-01-10 00:00:00", {0, 0, 1, 0}},
      {"2024-01-11 23:59:59", {0, 0, 0, 1}},
      {"2024-01-21", {0, 0, 0, 1}},
      {"2023-12-30 12:00:00", {1, 0, 0, 0}},
      {"2024-01-12", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    context.timestamp = ts(c.timestamp);
    std::vector<double> row(piecewise_feature_count(config, 0));
    build_piecewise_design_row(row, context, 0.0);
    EXPECT_EQ(std::vector<double>(row.begin() + 2, row.end()), c.events) << c.timestamp;
  }
}

TEST(PiecewiseDesignTest, ComponentScaleMultipliesOnlyMultiplicativeColumns) {
  PiecewiseLinearSeasonalConfig config = bare_config();
  config.weekly_fourier_order = 1;
  config.custom_seasonalities = {
      PiecewiseLinearSeasonality{"m", 10.0, 1, PiecewiseLinearComponentMode::Multiplicative, std::nullopt, std::nullopt}};
  config.events = {PiecewiseLinearEvent{"e", ts("2024-01-01"), 0, 0}};
  config.event_mode = PiecewiseLinearComponentMode::Multiplicative;
  config.extra_regressors = {"add", "mul", "plain"};
  config.regressor_modes = {{"add", PiecewiseLinearComponentMode::Additive},
                            {"mul", PiecewiseLinearComponentMode::Multiplicative}};
  config.regressor_standardization = PiecewiseLinearRegressorStandardization::None;
  const Covariates covariates{{"add", 3.0}, {"mul", 5.0}, {"plain", 7.0}};
  PiecewiseRowContext context;
  context.config = &config;
  context.training_covariates = &covariates;
  context.timestamp = ts("2024-01-01");
  const double t = 1.0;
  const auto row_with = [&](double scale) {
    context.component_scale = scale;
    std::vector<double> row(piecewise_feature_count(config, 0));
    build_piecewise_design_row(row, context, t);
    return row;
  };
  const std::vector<double> one = row_with(1.0);
  // Additive component_mode: the scale the fit passes is 1, whatever the per-component modes say.
  EXPECT_EQ(piecewise_component_scale(t, std::vector<double>{50.0, 1.0}, {}, config, {}), 1.0);

  const std::vector<double> three = row_with(3.0);
  const std::vector<bool> scaled = {false, false, false, false, true, true, true, false, true, false};
  ASSERT_EQ(one.size(), scaled.size());
  for (std::size_t j = 0; j < one.size(); ++j) EXPECT_EQ(three[j], scaled[j] ? one[j] * 3.0 : one[j]) << j;

  // Multiplicative component_mode: weekly and unnamed regressors follow the component scale too.
  config.component_mode = PiecewiseLinearComponentMode::Multiplicative;
  const std::vector<double> m1 = row_with(1.0);
  const std::vector<double> m3 = row_with(3.0);
  const std::vector<bool> scaled_m = {false, false, true, true, true, true, true, false, true, true};
  for (std::size_t j = 0; j < m1.size(); ++j) EXPECT_EQ(m3[j], scaled_m[j] ? m1[j] * 3.0 : m1[j]) << j;
  const std::vector<double> trend = {-2.0, 0.5, 1.0};
  EXPECT_EQ(piecewise_component_scale(1.0, trend, std::vector<double>{0.5}, config, {}), 1.0);  // |-2 + 0.5 + 0.5|
  EXPECT_EQ(piecewise_component_scale(4.0, std::vector<double>{-2.0}, {}, config, {}), 2.0);
  EXPECT_EQ(piecewise_component_scale(4.0, std::vector<double>{1e-12}, {}, config, {}), 1e-9);
  config.growth = PiecewiseLinearGrowth::Flat;
  EXPECT_EQ(piecewise_component_scale(4.0, std::vector<double>{-7.0, 3.0}, {}, config, {}), 7.0);
}

TEST(PiecewiseDesignTest, ConditionalSeasonalityIsOffUnlessItsConditionIsPositive) {
  PiecewiseLinearSeasonalConfig config = bare_config();
  config.custom_seasonalities = {PiecewiseLinearSeasonality{"season", 7.0, 1, std::nullopt, "on", std::nullopt}};
  PiecewiseRowContext context;
  context.config = &config;
  context.timestamp = ts("2024-01-01");
  for (const double condition : {1.0, 0.0, -2.0}) {
    const Covariates covariates{{"on", condition}};
    context.training_covariates = &covariates;
    std::vector<double> row(4);
    build_piecewise_design_row(row, context, 1.0);
    EXPECT_EQ(row[2] != 0.0 && row[3] != 0.0, condition > 0.0) << condition;
    if (condition <= 0.0) EXPECT_EQ(row[2] + row[3], 0.0);
  }
  const Covariates none;
  context.training_covariates = &none;
  std::vector<double> row(4);
  EXPECT_EQ(invalid_input_message([&] { build_piecewise_design_row(row, context, 1.0); }),
            "piecewise seasonal seasonality condition on missing from training covariates");
}

TEST(PiecewiseDesignTest, RegressorStatistics) {
  PiecewiseLinearSeasonalConfig config = bare_config();
  config.extra_regressors = {"x"};
  const auto stats_of = [&](std::vector<double> values) {
    std::vector<ForecastRow> rows;
    for (const double v : values) rows.push_back(ForecastRow{"s", ts("2024-01-01"), 0.0, Covariates{{"x", v}}});
    return piecewise_regressor_stats(rows, "x", config);
  };
  const PiecewiseLinearRegressorStats unchanged{0.0, 1.0, false};
  EXPECT_EQ(stats_of({0, 1, 1, 0}), unchanged);
  EXPECT_EQ(stats_of({1e-13, 1.0 - 1e-13}), unchanged);
  EXPECT_EQ(stats_of({4, 4, 4}), unchanged);
  const PiecewiseLinearRegressorStats spread = stats_of({1, 2, 3});
  EXPECT_EQ(spread.mean, 2.0);
  EXPECT_EQ(spread.scale, std::sqrt(2.0 / 3.0));
  EXPECT_TRUE(spread.standardized);
  config.regressor_standardization = PiecewiseLinearRegressorStandardization::None;
  EXPECT_EQ(stats_of({1, 2, 3}), unchanged);
  const std::vector<ForecastRow> missing = {ForecastRow{"s", ts("2024-01-01"), 0.0, Covariates{{"x", 1.0}}},
                                            ForecastRow{"s", ts("2024-01-02"), 0.0, Covariates{{"y", 1.0}}}};
  EXPECT_EQ(invalid_input_message([&] { piecewise_regressor_stats(missing, "x", config); }),
            "piecewise seasonal extra regressor x missing from training covariates");
}

TEST(PiecewiseDesignTest, CovariateValuesAndBounds) {
  PiecewiseLinearSeasonalConfig config = bare_config();
  config.future_regressors = {{"x", {1.0, 2.0}}};
  config.future_regressors_by_series = {{"A", {{"x", {10.0, 20.0, 30.0}}}}};
  const Covariates training{{"x", 5.0}, {"bad", kNaN}};
  const auto value = [&](std::string_view name, std::optional<std::string_view> series, const Covariates* covariates,
                         std::optional<std::uint64_t> step) {
    return resolve_piecewise_covariate_value(name, "extra regressor", series, covariates, step, config);
  };
  EXPECT_EQ(value("x", std::nullopt, &training, std::nullopt), 5.0);
  EXPECT_EQ(value("x", "A", nullptr, 3), 30.0);
  EXPECT_EQ(value("x", "B", nullptr, 2), 2.0);
  EXPECT_EQ(value("x", std::nullopt, nullptr, 1), 1.0);
  const std::pair<std::function<void()>, const char*> failures[] = {
      {[&] { value("y", std::nullopt, &training, std::nullopt); },
       "piecewise seasonal extra regressor y missing from training covariates"},
      {[&] { value("bad", std::nullopt, &training, std::nullopt); },
       "piecewise seasonal extra regressor bad training values must be finite"},
      {[&] { value("x", "B", nullptr, std::nullopt); }, "piecewise seasonal prediction requires a future regressor horizon step"},
      {[&] { value("y", "A", nullptr, 1); }, "piecewise seasonal future extra regressor y is missing"},
      {[&] { value("x", "B", nullptr, 3); }, "piecewise seasonal future extra regressor x has fewer than 3 values"},
  };
  for (const auto& [call, message] : failures) EXPECT_EQ(invalid_input_message(call), message);

  PiecewiseLinearSeasonalConfig logistic = bare_config();
  logistic.growth = PiecewiseLinearGrowth::Logistic;
  logistic.cap = 10.0;
  logistic.floor_regressor = "low";
  const Covariates at_cap{{"low", 10.0}};
  const Covariates nan_floor{{"low", kNaN}};
  const Covariates fine{{"low", 2.0}};
  EXPECT_EQ(invalid_input_message([&] { resolve_piecewise_cap_floor(std::nullopt, &at_cap, std::nullopt, logistic); }),
            "piecewise seasonal cap must be finite and greater than floor");
  EXPECT_EQ(invalid_input_message([&] { resolve_piecewise_cap_floor(std::nullopt, &nan_floor, std::nullopt, logistic); }),
            "piecewise seasonal floor_regressor low training values must be finite");
  const PiecewiseCapFloor bounds = resolve_piecewise_cap_floor(std::nullopt, &fine, std::nullopt, logistic);
  EXPECT_EQ(bounds.cap, 10.0);
  EXPECT_EQ(bounds.floor, 2.0);
  const PiecewiseCapFloor no_cap = resolve_piecewise_cap_floor(std::nullopt, nullptr, std::nullopt, bare_config());
  EXPECT_FALSE(no_cap.cap.has_value());
  EXPECT_EQ(no_cap.floor, 0.0);
}

TEST(PiecewiseDesignTest, TrendAndLogisticCurve) {
  const std::vector<double> changepoints = {2.0, 5.0};
  const std::vector<double> b = {1.0, 0.5, -1.0, 2.0};
  EXPECT_EQ(piecewise_trend_value(b, changepoints, PiecewiseLinearGrowth::Linear, 6.0), 1.0 + 3.0 - 4.0 + 2.0);
  EXPECT_EQ(piecewise_trend_value(std::vector<double>{1.0, 0.5}, changepoints, PiecewiseLinearGrowth::Linear, 6.0), 4.0);
  EXPECT_EQ(piecewise_trend_value(b, changepoints, PiecewiseLinearGrowth::Flat, 6.0), 1.0);
  EXPECT_EQ(piecewise_trend_value({}, changepoints, PiecewiseLinearGrowth::Linear, 6.0), 0.0);
  EXPECT_EQ(piecewise_logistic_transform(0.0, 10.0, 2.0), 6.0);
  EXPECT_EQ(piecewise_logistic_transform(-1000.0, 10.0, 2.0), 2.0);
  EXPECT_EQ(piecewise_logistic_transform(1000.0, 10.0, 2.0), 10.0);
}

TEST(PiecewiseDesignTest, PenaltiesByColumnGroup) {
  PiecewiseLinearSeasonalConfig config = bare_config();
  config.yearly_fourier_order = 1;
  config.weekly_fourier_order = 1;
  config.weekly_l2_regularization = 0.5;
  config.custom_seasonalities = {PiecewiseLinearSeasonality{"m", 30.0, 1, std::nullopt, std::nullopt, 0.25}};
  config.events = {PiecewiseLinearEvent{"a", ts("2024-01-01"), 0, 0}, PiecewiseLinearEvent{"b", ts("2024-01-01"), 0, 0}};
  config.event_l2_regularization_by_name = {{"b", 3.0}};
  config.extra_regressors = {"x", "y"};
  config.regressor_l2_regularization_by_name = {{"y", 4.0}};
  const PiecewiseDesign design(config, 1);
  const std::vector<double> expected = {0.0,  0.05, 0.05, 0.01, 0.01, 0.5,  0.5,
                                        0.25, 0.25, 0.01, 3.0,  0.01, 4.0};
  EXPECT_EQ(design.penalty_vector(), expected);
}

}  // namespace
}  // namespace vantrel::forecasting
