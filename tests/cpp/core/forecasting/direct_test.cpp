#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/lag_support.hpp"
#include "vantrel/core/booster/predict.hpp"
#include "vantrel/forecasting/direct.hpp"
#include "vantrel/forecasting/lag_features/rows.hpp"

namespace vantrel::forecasting {
namespace {

using testing::day;
using testing::invalid_input_message;
using testing::lags;
using testing::small_booster;

ForecastFrame one_series(std::size_t length) {
  std::vector<ForecastRow> rows;
  for (std::size_t i = 0; i < length; ++i) rows.push_back({"a", day(static_cast<int>(i)), 1.0 + (i % 3), {}});
  return forecast_frame_with_default_metadata(std::move(rows), ForecastFrequency::Daily);
}

std::vector<std::string> keys_of(const json::Value& value) {
  std::vector<std::string> keys;
  for (const auto& [key, v] : value.as_object()) keys.push_back(key);
  return keys;
}

TEST(DirectForecasterTest, TrainingRowsJoinOriginFeaturesWithLaterTargets) {
  LagFeatureConfig recipe = lags({1, 2});
  recipe.ewm_alpha_percents = {40};
  recipe.rolling_mean_windows = {3};
  recipe.calendar_features = {CalendarFeatureKind::DayOfWeek};
  recipe.covariate_features = {"price"};
  const LagFeatureBuilder builder = build_lag_feature_layout(recipe);
  std::vector<ForecastRow> rows;
  for (int s = 0; s < 2; ++s) {
    for (int i = 0; i < 12; ++i) {
      rows.push_back({"s" + std::to_string(s), day(i), std::sin(0.9 * i) * (s + 1), Covariates{{"price", 0.25 * i}}});
    }
  }
  const ForecastFrame frame = forecast_frame_with_default_metadata(rows, ForecastFrequency::Daily);
  for (std::uint64_t h : {1u, 4u}) {
    const HorizonDataset data = build_direct_training_rows(frame, builder, h);
    // Origins t = 2 .. 11 - h of every series (rows 0 .. t hold three targets from t = 2 on).
    const std::size_t per_series = 12 - h - 2;
    ASSERT_EQ(data.dataset.rows(), 2 * per_series);
    std::size_t r = 0;
    for (const std::string id : {"s0", "s1"}) {
      const auto history = frame.series_rows(id);
      for (std::size_t t = 2; t + h < 12; ++t, ++r) {
        const auto expected = lag_feature_row_at(builder, id, history.first(t + 1), history[t + h].timestamp);
        EXPECT_EQ(std::vector<double>(data.dataset.row(r).begin(), data.dataset.row(r).end()), expected) << h << " " << t;
        EXPECT_EQ(data.targets[r], history[t + h].target);
      }
    }
  }
}

TEST(DirectForecasterTest, HistoryCheckAndHorizonLimits) {
  VantrelDirectForecaster model(lags({1}), small_booster(), "cpu");
  model.fit_horizons(one_series(10), 9);
  EXPECT_EQ(model.fitted()->training_rows_by_horizon.back(), 1u);
  EXPECT_EQ(model.fitted()->training_rows_by_horizon.front(), 9u);
  EXPECT_EQ(invalid_input_message([&] { model.fit_horizons(one_series(10), 10); }),
            "vantrel_direct lag configuration requires at least 1 prior observations per training row, but the "
            "shortest series can provide at most 0");
  // The failed fit kept the nine horizons.
  EXPECT_EQ(model.fitted()->models.size(), 9u);

  // A recipe that needs no history passes the check, and a horizon past every series has no rows.
  LagFeatureConfig calendar;
  calendar.lags.clear();
  calendar.calendar_features = {CalendarFeatureKind::DayOfWeek};
  VantrelDirectForecaster no_history(calendar, small_booster(), "cpu");
  EXPECT_EQ(invalid_input_message([&] { no_history.fit_horizons(one_series(5), 1000000000000); }),
            "not enough history to build direct forecast training rows");

  ForecastFrameMetadata missing;
  missing.allow_missing_targets = true;
  const ForecastFrame with_nan = forecast_frame_new(
      {{"a", day(0), 1.0, {}}, {"a", day(1), std::numeric_limits<double>::quiet_NaN(), {}}}, ForecastFrequency::Daily,
      missing);
  EXPECT_EQ(invalid_input_message([&] { model.fit_horizons(with_nan, 0); }),
            "vantrel_direct requires observed finite targets; drop missing target rows or use a model that supports "
            "allow_missing_targets");
  EXPECT_EQ(invalid_input_message([&] { model.fit_horizons(one_series(10), 0); }), "forecast horizon must be positive");
}

TEST(DirectForecasterTest, PredictionsPerHorizon) {
  VantrelDirectForecaster model(lags({1, 2}), small_booster(), "cpu");
  EXPECT_EQ(invalid_input_message([&] { model.predict(0); }), "forecast horizon must be positive");
  EXPECT_EQ(invalid_input_message([&] { model.predict(2); }), "forecaster must be fitted before predict");
  const ForecastFrame frame = testing::weekly_panel(3, 30);
  model.fit_horizons(frame, 3);
  const ForecastResult two = model.predict(2);
  ASSERT_EQ(two.predictions().size(), 6u);
  EXPECT_EQ(invalid_input_message([&] { model.predict(4); }),
            "direct forecaster was fitted for 3 horizons but 4 were requested");
  // Every step of a series is its own model's prediction from the same observed history.
  for (const auto& p : two.predictions()) {
    const auto history = frame.series_rows(p.series_id);
    const auto row = lag_feature_row_at(model.lag_builder(), p.series_id, history, p.timestamp);
    EXPECT_EQ(p.mean, core::predict_model_row(model.fitted()->models[p.horizon - 1], core::dataset_from_rows({row}), 0));
    EXPECT_EQ(p.timestamp, day(29 + static_cast<int>(p.horizon)));
    EXPECT_EQ(p.model, "vantrel_direct");
  }
  // Through the forecaster interface: one horizon.
  model.fit(frame);
  EXPECT_EQ(invalid_input_message([&] { model.predict(2); }),
            "direct forecaster was fitted for 1 horizons but 2 were requested");
}

TEST(DirectForecasterTest, LearnsAWeeklyPattern) {
  LagFeatureConfig recipe = lags({1});
  recipe.calendar_features = {CalendarFeatureKind::DayOfWeek};
  core::TrainingConfig booster = small_booster(150);
  booster.learning_rate = 0.3;
  VantrelDirectForecaster model(recipe, booster, "cpu");
  model.fit_horizons(testing::weekly_panel(6, 70, 0.0), 7);
  const double pattern[7] = {1.0, 3.0, 2.0, 5.0, 4.0, 0.5, 2.5};
  const ForecastResult result = model.predict(7);
  for (const auto& p : result.predictions()) {
    const int step = 69 + static_cast<int>(p.horizon);
    const double level = 10.0 * (p.series_id[1] - '0');
    EXPECT_NEAR(p.mean, level + pattern[step % 7], 0.35) << p.series_id << " " << p.horizon;
  }
}

TEST(DirectForecasterTest, Metadata) {
  VantrelDirectForecaster model(lags({1}), small_booster(), "cpu");
  EXPECT_EQ(keys_of(model.metadata_json()),
            (std::vector<std::string>{"backend", "booster_config", "feature_names", "lag_config", "model", "strategy"}));
  model.fit_horizons(testing::weekly_panel(2, 20), 2);
  const json::Value fitted = model.metadata_json();
  EXPECT_EQ(fitted.as_object().size(), 8u);
  EXPECT_EQ(fitted.find("fitted_horizon")->as_unsigned(), 2u);
  EXPECT_EQ(fitted.find("training_rows_by_horizon")->as_array().size(), 2u);
  EXPECT_EQ(fitted.find("training_rows_by_horizon")->as_array()[1].as_unsigned(), 2u * 18u);
  EXPECT_EQ(fitted.find("strategy")->as_string(), "direct");
}

}  // namespace
}  // namespace vantrel::forecasting
