#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lag_support.hpp"
#include "vantrel/core/booster/predict.hpp"
#include "vantrel/core/data/dataset.hpp"
#include "vantrel/forecasting/global.hpp"
#include "vantrel/forecasting/lag_features/rows.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::lags;
using testing::means_of;
using testing::small_booster;
using testing::weekly_panel;

// The forecast computed the slow way the definition gives it: the history checked and cut at every
// step, the features rebuilt from the first row, the model evaluated on a one-row dataset.
std::vector<double> step_by_step(const VantrelLagForecaster& model, const std::string& id, std::uint64_t horizon) {
  const LagForecasterFit& fit = *model.fitted();
  const auto observed = fit.training_frame.series_rows(id);
  std::vector<ForecastRow> history(observed.begin(), observed.end());
  const ForecastTimestamp base = history.back().timestamp;
  std::vector<double> out;
  for (std::uint64_t h = 1; h <= horizon; ++h) {
    const ForecastTimestamp t = advance_timestamp_by_frequency(base, fit.training_frame.frequency(), h);
    const std::vector<double> row = lag_feature_row_at(model.lag_builder(), id, history, t);
    const double raw = core::predict_model_row(fit.model, core::dataset_from_rows({row}), 0);
    double level = raw;
    if (model.target_mode().kind == TargetMode::Kind::DeltaFromLast) level = raw + history.back().target;
    if (model.target_mode().kind == TargetMode::Kind::SeasonalDelta) {
      level = raw + history[history.size() - model.target_mode().season_length].target;
    }
    out.push_back(level);
    history.push_back(ForecastRow{id, t, level, history.back().covariates});
  }
  return out;
}

TEST(LagForecasterTest, RecursivePredictionEqualsStepByStepPrediction) {
  LagFeatureConfig recipe = lags({1, 2, 7});
  recipe.rolling_mean_windows = {3};
  recipe.partial_rolling_mean_windows = {28};
  recipe.rolling_std_windows = {4};
  recipe.ewm_alpha_percents = {30, 75};
  recipe.difference_lags = {1};
  recipe.rolling_trend_windows = {5};
  recipe.calendar_features = {CalendarFeatureKind::DayOfWeek, CalendarFeature::elapsed_phase(7)};
  const ForecastFrame frame = weekly_panel(3, 40);
  for (const TargetMode mode : {TargetMode::level(), TargetMode::delta_from_last(), TargetMode::seasonal_delta(7)}) {
    VantrelLagForecaster model(recipe, small_booster(), mode, std::nullopt, "cpu");
    model.fit(frame);
    const ForecastResult result = model.predict(10);
    ASSERT_EQ(result.predictions().size(), 30u);
    for (const std::string id : {"s0", "s1", "s2"}) {
      const std::vector<double> expected = step_by_step(model, id, 10);
      std::vector<double> got;
      for (const auto& p : result.predictions()) {
        if (p.series_id == id) got.push_back(p.mean);
      }
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t h = 0; h < got.size(); ++h) EXPECT_EQ(got[h], expected[h]) << target_mode_text(mode) << " " << id << " " << h;
    }
  }
}

ForecastFrame frame_from(const std::vector<std::pair<std::string, std::vector<double>>>& series,
                         ForecastFrameMetadata metadata = {}) {
  std::vector<ForecastRow> rows;
  for (const auto& [id, values] : series) {
    for (std::size_t i = 0; i < values.size(); ++i) rows.push_back({id, testing::day(static_cast<int>(i)), values[i], {}});
  }
  return forecast_frame_new(std::move(rows), ForecastFrequency::Daily, std::move(metadata));
}

TEST(LagForecasterTest, KnownFutureCovariatesStepByStep) {
  LagFeatureConfig recipe = lags({1});
  recipe.covariate_features = {"price"};
  recipe.calendar_features = {CalendarFeatureKind::DayOfWeek};
  recipe.covariate_calendar_interactions = true;
  std::vector<ForecastRow> rows;
  for (int i = 0; i < 40; ++i) {
    const double price = (i % 5) * 1.5;
    rows.push_back({"a", testing::day(i), 3.0 * price + (i % 7), Covariates{{"price", price}}});
  }
  const ForecastFrame frame = forecast_frame_with_default_metadata(rows, ForecastFrequency::Daily);
  VantrelLagForecaster model(recipe, small_booster(), TargetMode::level(), std::nullopt, "cpu");
  model.fit(frame);
  // Steps 1 and 3 have known prices; step 2 carries step 1's on, step 4 step 3's.
  KnownFutureCovariates known;
  known["a"][testing::day(40)] = Covariates{{"price", 6.0}};
  known["a"][testing::day(42)] = Covariates{{"price", 0.0}};
  known["b"][testing::day(40)] = Covariates{{"price", 1.0}};  // not a fitted series: not forecast
  const ForecastResult result = model.predict_with_known_future(4, known);
  ASSERT_EQ(result.predictions().size(), 4u);

  std::vector<ForecastRow> history(rows.begin(), rows.end());
  for (int h = 1; h <= 4; ++h) {
    const ForecastTimestamp t = testing::day(39 + h);
    const auto found = known["a"].find(t);
    const Covariates* step_known = found == known["a"].end() ? nullptr : &found->second;
    const auto row = lag_feature_row_at(model.lag_builder(), "a", history, t, step_known);
    const double mean = core::predict_model_row(model.fitted()->model, core::dataset_from_rows({row}), 0);
    EXPECT_EQ(result.predictions()[h - 1].mean, mean) << h;
    EXPECT_EQ(result.predictions()[h - 1].timestamp, t);
    history.push_back({"a", t, mean, step_known ? *step_known : history.back().covariates});
  }
  // An empty known map for a step leaves the covariate columns without a value.
  known["a"][testing::day(41)] = Covariates{};
  EXPECT_EQ(invalid_input_message([&] { model.predict_with_known_future(4, known); }),
            "missing covariate price for series a");
}

TEST(LagForecasterTest, TargetModesInvertTheirTransform) {
  // Steady steps of 2 (and a weekly cycle rising by 3 a week) are learned exactly by a constant
  // model, so each mode's forecasts follow from the inverse transform alone.
  std::vector<double> ramp, cycle;
  for (int i = 0; i < 30; ++i) {
    ramp.push_back(2.0 * i);
    cycle.push_back(static_cast<double>((i * 5) % 7) + 3.0 * (i / 7));
  }
  const ForecastFrame frame = frame_from({{"ramp", ramp}});
  VantrelLagForecaster delta(lags({1}), small_booster(), TargetMode::delta_from_last(), std::nullopt, "cpu");
  delta.fit(frame);
  EXPECT_EQ(means_of(delta.predict(3), "ramp"), (std::vector<double>{60.0, 62.0, 64.0}));

  VantrelLagForecaster seasonal(lags({1}), small_booster(), TargetMode::seasonal_delta(7), std::nullopt, "cpu");
  seasonal.fit(frame_from({{"cycle", cycle}}));
  std::vector<double> expected;
  std::vector<double> extended = cycle;
  for (int h = 0; h < 9; ++h) {
    extended.push_back(extended[extended.size() - 7] + 3.0);
    expected.push_back(extended.back());
  }
  EXPECT_EQ(means_of(seasonal.predict(9), "cycle"), expected);

  // Season length 1 is the delta from the last observation.
  VantrelLagForecaster one(lags({1}), small_booster(), TargetMode::seasonal_delta(1), std::nullopt, "cpu");
  one.fit(frame);
  EXPECT_EQ(one.predict(3), [&] {
    auto predictions = delta.predict(3).take_predictions();
    return forecast_result_from_predictions(std::move(predictions));
  }());

  VantrelLagForecaster level(lags({1}), small_booster(), TargetMode::level(), std::nullopt, "cpu");
  level.fit(frame_from({{"flat", std::vector<double>(12, 4.5)}}));
  EXPECT_EQ(means_of(level.predict(2), "flat"), (std::vector<double>{4.5, 4.5}));
}

TEST(LagForecasterTest, RecencyWeights) {
  const ForecastFrame frame = frame_from({{"a", {1, 2, 3, 4, 5}}, {"b", {1, 2, 3}}});
  const LagFeatureBuilder builder = build_lag_feature_layout(lags({1}));
  const auto rows = build_lag_training_rows(builder, frame);
  const auto histories = group_rows_by_series(frame.rows());
  EXPECT_FALSE(recency_sample_weights(rows, histories, std::nullopt).has_value());
  const auto weights = recency_sample_weights(rows, histories, 2);
  ASSERT_TRUE(weights.has_value());
  const std::vector<double> raw = {std::pow(2.0, -1.5), std::pow(2.0, -1.0), std::pow(2.0, -0.5), 1.0,
                                   std::pow(2.0, -0.5), 1.0};
  double sum = -0.0;
  for (double w : raw) sum = sum + w;
  const double mean = sum / 6.0;
  ASSERT_EQ(weights->size(), raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) EXPECT_EQ((*weights)[i], raw[i] / mean) << i;

  // The weights change the fit: with a half-life of 1 the newest rows dominate.
  const ForecastFrame shift = frame_from({{"a", {0, 0, 0, 0, 0, 0, 0, 0, 10, 10, 10, 10}}});
  VantrelLagForecaster uniform(build_lag_feature_layout(LagFeatureConfig{}).config(), small_booster(),
                               TargetMode::level(), std::nullopt, "cpu");
  VantrelLagForecaster recent(LagFeatureConfig{}, small_booster(), TargetMode::level(), 1, "cpu");
  uniform.fit(shift);
  recent.fit(shift);
  EXPECT_NE(uniform.predict(1).predictions()[0].mean, recent.predict(1).predictions()[0].mean);
}

TEST(LagForecasterTest, ConstructionMessages) {
  LagFeatureConfig empty;
  empty.lags.clear();
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] { VantrelLagForecaster(lags({1}), small_booster(), TargetMode::seasonal_delta(0), 0, "cpu"); },
       "seasonal_delta target mode requires a positive season length"},
      {[] { VantrelLagForecaster(lags({1}), small_booster(), TargetMode::level(), 0, "cpu"); },
       "exponential recency half_life must be positive"},
      {[&] { VantrelLagForecaster(empty, small_booster(), TargetMode::level(), std::nullopt, "tpu"); },
       "unknown compute backend \"tpu\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
      {[&] { VantrelLagForecaster(empty, small_booster(), TargetMode::level(), std::nullopt, "cpu"); },
       "lag feature config must contain at least one feature"},
      {[] { VantrelLagForecaster(lags({1}), small_booster(), TargetMode::level(), 1, "CPU"); }, "<no error>"},
  };
  for (const auto& [call, message] : cases) EXPECT_EQ(invalid_input_message(call), message);
}

TEST(LagForecasterTest, FitMessages) {
  ForecastFrameMetadata missing;
  missing.allow_missing_targets = true;
  ForecastFrameMetadata irregular;
  irregular.allow_irregular = true;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> seven = {1, 2, 3, 4, 5, 6, 7};
  const std::vector<double> eight = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* label;
    LagFeatureConfig recipe;
    TargetMode mode;
    ForecastFrame frame;
    std::string message;
  };
  LagFeatureConfig calendar_only;
  calendar_only.lags.clear();
  calendar_only.calendar_features = {CalendarFeatureKind::DayOfWeek};
  const std::vector<Case> cases = {
      {"missing target", lags({1}), TargetMode::level(), frame_from({{"a", {1, nan, 3}}}, missing),
       "vantrel_lag requires observed finite targets; drop missing target rows or use a model that supports "
       "allow_missing_targets"},
      {"irregular flag", lags({1}), TargetMode::level(), frame_from({{"a", {1, 2, 3}}}, irregular),
       "vantrel_lag requires a regular ForecastFrame; use a regularized frame or a model that supports irregular "
       "history"},
      {"short history", lags({1, 7}), TargetMode::level(), frame_from({{"a", eight}, {"b", seven}}),
       "vantrel_lag lag configuration requires at least 7 prior observations per training row, but the shortest "
       "series can provide at most 6"},
      {"enough history", lags({1, 7}), TargetMode::level(), frame_from({{"a", eight}}), "<no error>"},
      {"every row dropped", lags({1}), TargetMode::seasonal_delta(7), frame_from({{"a", seven}, {"b", seven}}),
       "not enough target history to build lag training rows for the configured target mode"},
      {"a series shorter than a season", lags({1}), TargetMode::seasonal_delta(7),
       frame_from({{"long", std::vector<double>(20, 1.0)}, {"short", {1, 2, 3, 4, 5}}}),
       "series short has 5 rows but the seasonal_delta_7 target mode needs at least 7 to forecast"},
      {"calendar only, delta", calendar_only, TargetMode::delta_from_last(), frame_from({{"a", {1, 2}}}),
       "<no error>"},
      {"calendar only, delta, one row", calendar_only, TargetMode::delta_from_last(), frame_from({{"a", {1}}}),
       "not enough target history to build lag training rows for the configured target mode"},
      {"repeated column", lags({7, 7}), TargetMode::level(), frame_from({{"a", eight}}),
       "feature schema contains duplicate feature name 'target_lag_7'"},
  };
  for (const Case& c : cases) {
    VantrelLagForecaster model(c.recipe, small_booster(), c.mode, std::nullopt, "cpu");
    EXPECT_EQ(invalid_input_message([&] { model.fit(c.frame); }), c.message) << c.label;
  }
}

TEST(LagForecasterTest, AFailedFitLeavesTheForecasterAsItWas) {
  VantrelLagForecaster model(lags({1, 7}), small_booster(), TargetMode::level(), std::nullopt, "cpu");
  model.fit(weekly_panel(2, 30));
  const ForecastResult before = model.predict(5);
  const json::Value metadata = model.metadata_json();
  EXPECT_EQ(invalid_input_message([&] { model.fit(weekly_panel(2, 7)); }),
            "vantrel_lag lag configuration requires at least 7 prior observations per training row, but the shortest "
            "series can provide at most 6");
  EXPECT_EQ(model.predict(5), before);
  EXPECT_EQ(model.metadata_json(), metadata);
}

TEST(LagForecasterTest, PredictionMessagesAndTimestamps) {
  VantrelLagForecaster model(lags({1}), small_booster(), TargetMode::level(), std::nullopt, "cpu");
  EXPECT_EQ(invalid_input_message([&] { model.predict(0); }), "forecast horizon must be positive");
  EXPECT_EQ(invalid_input_message([&] { model.predict(3); }), "forecaster must be fitted before predict");
  // Series of unequal lengths start from their own last rows.
  std::vector<ForecastRow> rows;
  for (int i = 0; i < 31; ++i) rows.push_back({"a", testing::day(i), 1.0 + i % 3, {}});
  for (int i = 0; i < 24; ++i) rows.push_back({"b", testing::day(i), 2.0 + i % 2, {}});
  model.fit(forecast_frame_with_default_metadata(rows, ForecastFrequency::Daily));
  const ForecastResult result = model.predict(2);
  ASSERT_EQ(result.predictions().size(), 4u);
  EXPECT_EQ(testing::text_of(result.predictions()[0].timestamp), "2024-02-01T00:00:00");
  EXPECT_EQ(testing::text_of(result.predictions()[1].timestamp), "2024-02-02T00:00:00");
  EXPECT_EQ(testing::text_of(result.predictions()[2].timestamp), "2024-01-25T00:00:00");
  for (const auto& p : result.predictions()) EXPECT_EQ(p.model, "vantrel_lag");

  // A forecast beyond the largest double names the series and the step.
  VantrelLagForecaster delta(lags({1}), small_booster(), TargetMode::delta_from_last(), std::nullopt, "cpu");
  delta.fit(frame_from({{"big", {0.0, 0.8e308, 1.6e308}}}));
  EXPECT_EQ(invalid_input_message([&] { delta.predict(2); }),
            "vantrel_lag produced a non-finite forecast for series big at 2024-01-04 00:00:00");
}

TEST(LagForecasterTest, Metadata) {
  VantrelLagForecaster model(lags({1, 2}), small_booster(), TargetMode::seasonal_delta(7), 14, "cpu");
  const json::Value unfitted = model.metadata_json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : unfitted.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"backend", "booster_config", "feature_names", "lag_config", "model",
                                            "sample_weight_mode", "target_mode"}));
  EXPECT_EQ(unfitted.find("target_mode")->as_string(), "seasonal_delta_7");
  EXPECT_EQ(unfitted.find("sample_weight_mode")->as_string(), "exponential_recency_half_life_14");
  EXPECT_EQ(unfitted.find("backend")->find("selected")->as_string(), "cpu");
  EXPECT_EQ(unfitted.find("feature_names")->as_array().size(), 2u);
  model.fit(weekly_panel(3, 20));
  const json::Value fitted = model.metadata_json();
  EXPECT_EQ(fitted.as_object().size(), 10u);
  EXPECT_EQ(fitted.find("series_count")->as_unsigned(), 3u);
  EXPECT_EQ(fitted.find("training_rows")->as_unsigned(), 3u * (20u - 7u));
  EXPECT_EQ(fitted.find("native_model_metadata")->find("library_name")->as_string(), "vantrel-core");
  EXPECT_EQ(model.name(), "vantrel_lag");

  const ForecastRow single = single_series_row(3.5, testing::day(2));
  EXPECT_EQ(single.series_id, "__single__");
  EXPECT_EQ(single.target, 3.5);
  EXPECT_TRUE(single.covariates.empty());
}

TEST(LagForecasterTest, ClonesAreIndependent) {
  VantrelLagForecaster model(lags({1}), small_booster(), TargetMode::level(), std::nullopt, "cpu");
  model.fit(weekly_panel(2, 20));
  const ForecastingModelPtr copy = model.clone();
  const ForecastResult before = copy->predict(3);
  model.fit(weekly_panel(2, 30, 1.0));
  EXPECT_EQ(copy->predict(3), before);
  EXPECT_NE(model.predict(3), before);
}

}  // namespace
}  // namespace vantrel::forecasting
