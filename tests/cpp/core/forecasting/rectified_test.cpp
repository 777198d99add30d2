#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/lag_support.hpp"
#include "vantrel/core/booster/fit.hpp"
#include "vantrel/core/booster/predict.hpp"
#include "vantrel/forecasting/lag_features/rows.hpp"
#include "vantrel/forecasting/rectified.hpp"

namespace vantrel::forecasting {
namespace {

using testing::day;
using testing::invalid_input_message;
using testing::lags;
using testing::small_booster;
using testing::weekly_panel;

TEST(RectifiedRecursiveTest, ValidationWindowAndResidualRows) {
  struct Case {
    std::size_t length;
    std::uint64_t horizon;
    std::uint64_t window;
  };
  for (const Case& c : std::vector<Case>{{30, 3, 6}, {200, 3, 28}, {200, 40, 40}, {4, 2, 2}}) {
    RectifiedRecursiveForecaster model(lags({1}), small_booster(10), "cpu");
    model.fit_horizons(weekly_panel(2, c.length), c.horizon);
    const RectifiedFittedState& fit = *model.fitted();
    EXPECT_EQ(fit.validation_window, c.window) << c.length;
    ASSERT_EQ(fit.training_rows_by_horizon.size(), c.horizon);
    // window - h + 1 origins of every series reach h steps ahead.
    for (std::uint64_t h = 1; h <= c.horizon; ++h) {
      EXPECT_EQ(fit.training_rows_by_horizon[h - 1], 2 * (c.window - h + 1)) << c.length << " " << h;
    }
  }
  RectifiedRecursiveForecaster model(lags({1}), small_booster(10), "cpu");
  EXPECT_EQ(invalid_input_message([&] { model.fit_horizons(weekly_panel(2, 4), 3); }),
            "rectified recursive fitting requires a holdout of at least 3 rows while retaining 2 training rows; "
            "shortest series has 4 rows");
  EXPECT_EQ(invalid_input_message([&] { model.fit_horizons(weekly_panel(2, 4), 4); }),
            "vantrel_rectified_recursive lag configuration requires at least 1 prior observations per training row, "
            "but the shortest series can provide at most 0");
}

TEST(RectifiedRecursiveTest, HoldoutForecastsRecurseFromEveryOrigin) {
  const LagFeatureBuilder builder = build_lag_feature_layout(lags({1, 2}));
  const ForecastFrame frame = weekly_panel(2, 30);
  const HoldoutBaselineForecasts holdout =
      collect_holdout_baseline_forecasts(frame, builder, small_booster(), 3, "cpu");
  ASSERT_EQ(holdout.validation_window, 6u);
  // The holdout model, refitted by hand on the rows before the window.
  std::vector<ForecastRow> prefix;
  for (const std::string id : {"s0", "s1"}) {
    const auto rows = frame.series_rows(id);
    prefix.insert(prefix.end(), rows.begin(), rows.end() - 6);
  }
  const auto training = build_lag_training_rows(
      builder, forecast_frame_with_default_metadata(prefix, ForecastFrequency::Daily));
  std::vector<std::vector<double>> features;
  std::vector<double> targets;
  for (const auto& row : training) {
    features.push_back(row.features);
    targets.push_back(row.target);
  }
  const core::Model model = core::fit_regressor(
      core::build_regressor(small_booster(), "cpu"),
      core::attach_feature_schema(core::dataset_from_rows(features), core::feature_schema_from_names(builder.feature_names())),
      targets);
  for (std::size_t s = 0; s < 2; ++s) {
    const auto rows = frame.series_rows("s" + std::to_string(s));
    for (std::size_t i = 0; i < 30; ++i) {
      std::vector<ForecastRow> history(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      for (std::uint64_t k = 1; k <= 3; ++k) {
        const auto got = holdout.forecast(s, 30, i, k);
        if (i < 23 || i + k >= 30) {
          EXPECT_FALSE(got.has_value()) << s << " " << i << " " << k;
          continue;
        }
        const ForecastTimestamp t = day(static_cast<int>(i + k));
        const auto row = lag_feature_row_at(builder, rows[0].series_id, history, t);
        const double expected = core::predict_model_row(model, core::dataset_from_rows({row}), 0);
        ASSERT_TRUE(got.has_value()) << s << " " << i << " " << k;
        EXPECT_EQ(*got, expected) << s << " " << i << " " << k;
        history.push_back({rows[0].series_id, t, expected, {}});
      }
    }
  }
}

TEST(RectifiedRecursiveTest, ForecastIsTheBaselinePlusTheCorrection) {
  RectifiedRecursiveForecaster model(lags({1, 2, 7}), small_booster(), "cpu");
  EXPECT_EQ(invalid_input_message([&] { model.predict(0); }), "forecast horizon must be positive");
  EXPECT_EQ(invalid_input_message([&] { model.predict(1); }), "forecaster must be fitted before predict");
  const ForecastFrame frame = weekly_panel(3, 60);
  model.fit_horizons(frame, 4);
  const ForecastResult result = model.predict(4);
  const ForecastResult baseline = model.baseline().predict(4);
  ASSERT_EQ(result.predictions().size(), 12u);
  for (std::size_t i = 0; i < result.predictions().size(); ++i) {
    const ForecastPrediction& p = result.predictions()[i];
    const auto row = lag_feature_row_at(model.lag_builder(), p.series_id, frame.series_rows(p.series_id), p.timestamp);
    const double correction =
        core::predict_model_row(model.fitted()->rectifiers[p.horizon - 1], core::dataset_from_rows({row}), 0);
    EXPECT_EQ(p.mean, correction + baseline.predictions()[i].mean);
    EXPECT_EQ(p.model, "vantrel_rectified_recursive");
  }
  EXPECT_EQ(invalid_input_message([&] { model.predict(5); }),
            "rectified recursive forecaster was fitted for 4 horizons but 5 were requested");
  model.fit(frame);
  EXPECT_EQ(invalid_input_message([&] { model.predict(2); }),
            "rectified recursive forecaster was fitted for 1 horizons but 2 were requested");
}

TEST(RectifiedRecursiveTest, LearnsAWeeklyPattern) {
  LagFeatureConfig recipe = lags({1, 7});
  recipe.calendar_features = {CalendarFeatureKind::DayOfWeek};
  core::TrainingConfig booster = small_booster(150);
  booster.learning_rate = 0.3;
  RectifiedRecursiveForecaster model(recipe, booster, "cpu");
  model.fit_horizons(weekly_panel(6, 70, 0.0), 5);
  const double pattern[7] = {1.0, 3.0, 2.0, 5.0, 4.0, 0.5, 2.5};
  const ForecastResult result = model.predict(5);
  for (const auto& p : result.predictions()) {
    const double level = 10.0 * (p.series_id[1] - '0');
    EXPECT_NEAR(p.mean, level + pattern[(69 + p.horizon) % 7], 0.35) << p.series_id << " " << p.horizon;
  }
}

TEST(RectifiedRecursiveTest, AFailedRefitChangesNothing) {
  RectifiedRecursiveForecaster model(lags({1}), small_booster(), "cpu");
  model.fit_horizons(weekly_panel(2, 30), 2);
  const ForecastResult before = model.predict(2);
  const json::Value metadata = model.metadata_json();
  // The history check passes and the new baseline fits, but the holdout is too short: neither the
  // new baseline nor anything else may replace what the last fit left.
  EXPECT_EQ(invalid_input_message([&] { model.fit_horizons(weekly_panel(3, 4, 2.0), 3); }),
            "rectified recursive fitting requires a holdout of at least 3 rows while retaining 2 training rows; "
            "shortest series has 4 rows");
  EXPECT_EQ(model.predict(2), before);
  EXPECT_EQ(model.metadata_json(), metadata);

  RectifiedRecursiveForecaster fresh(lags({1}), small_booster(), "cpu");
  EXPECT_THROW(fresh.fit_horizons(weekly_panel(3, 4), 3), core::ModelError);
  EXPECT_EQ(invalid_input_message([&] { fresh.predict(1); }), "forecaster must be fitted before predict");
  EXPECT_EQ(fresh.baseline().fitted(), std::nullopt);
}

TEST(RectifiedRecursiveTest, Metadata) {
  RectifiedRecursiveForecaster model(lags({1}), small_booster(), "cpu");
  const json::Value unfitted = model.metadata_json();
  EXPECT_EQ(unfitted.as_object().size(), 7u);
  EXPECT_EQ(unfitted.find("strategy")->as_string(), "rectified_recursive");
  EXPECT_EQ(unfitted.find("recursive")->find("target_mode")->as_string(), "level");
  model.fit_horizons(weekly_panel(2, 30), 2);
  const json::Value fitted = model.metadata_json();
  EXPECT_EQ(fitted.as_object().size(), 10u);
  EXPECT_EQ(fitted.find("validation_window")->as_unsigned(), 6u);
  EXPECT_EQ(fitted.find("fitted_horizon")->as_unsigned(), 2u);
  EXPECT_NE(fitted.find("recursive")->find("training_rows"), nullptr);
  EXPECT_EQ(invalid_input_message([] { RectifiedRecursiveForecaster(lags({0}), small_booster(), "tpu"); }),
            "unknown compute backend \"tpu\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu");
  EXPECT_EQ(invalid_input_message([] { RectifiedRecursiveForecaster(lags({0}), small_booster(), "cpu"); }),
            "target lags must be positive");
}

}  // namespace
}  // namespace vantrel::forecasting
