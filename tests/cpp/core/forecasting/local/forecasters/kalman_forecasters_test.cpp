#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/local/forecasters/forecaster_test_support.hpp"
#include "forecasting/local/local_test_support.hpp"
#include "vantrel/forecasting/local/forecasters/kalman_forecasters.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::means_of;
using testing::series_frame;
using testing::ts;
using testing::kNaN;
using testing::kInf;

const std::vector<double> kA{1.0, 2.0, 4.0, 3.5, 5.0, 6.2, 7.1, 6.9, 8.4, 9.0, 9.5};
const std::vector<double> kB{10.0, 9.0, 11.0, 10.5, 12.0};

TEST(KalmanForecastersTest, ConstructionMessages) {
  const auto defaults = default_kalman_variance_grids();
  struct Case {
    const char* label;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"trend variance zero", [] { KalmanForecaster({0.05, 0.0, 1.0}); },
       "trend_process_variance must be positive and finite"},
      {"first invalid variance named", [] { KalmanForecaster({-1.0, 0.005, -1.0}); },
       "level_process_variance must be positive and finite"},
      {"local level observation", [] { LocalLevelKalmanForecaster({0.05, kNaN}); },
       "observation_variance must be positive and finite"},
      {"empty level grid", [&] { AutoKalmanForecaster({{}, defaults.trend_process_variance, defaults.observation_variance}, {}); },
       "auto_kalman level_process_variance_grid must not be empty"},
      {"bad observation value",
       [&] { AutoKalmanForecaster({defaults.level_process_variance, defaults.trend_process_variance, {0.5, kNaN}}, {}); },
       "auto_kalman observation_variance_grid values must be positive finite numbers"},
      {"bad trend value before empty observation grid",
       [&] { AutoKalmanForecaster({defaults.level_process_variance, {-1.0}, {}}, {}); },
       "auto_kalman trend_process_variance_grid values must be positive finite numbers"},
      {"infinite value", [&] { AutoKalmanForecaster({{kInf}, {1.0}, {1.0}}, {}); },
       "auto_kalman level_process_variance_grid values must be positive finite numbers"},
      {"zero window", [&] { AutoKalmanForecaster(defaults, 0); },
       "auto_kalman validation_window must be positive when provided"},
      {"local level empty observation grid", [&] { AutoLocalLevelKalmanForecaster(defaults.level_process_variance, {}, {}); },
       "auto_kalman observation_variance_grid must not be empty"},
      {"local level zero window",
       [&] { AutoLocalLevelKalmanForecaster(defaults.level_process_variance, defaults.observation_variance, 0); },
       "auto_local_level_kalman validation_window must be positive when provided"},
      {"duplicates allowed", [] { AutoKalmanForecaster({{0.1, 0.1}, {0.01}, {1.0}}, 3); }, "<no error>"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_input_message(c.call), c.message) << c.label;
}

TEST(KalmanForecastersTest, FitsEverySeriesAndContinuesItsState) {
  const auto frame = series_frame({{"a", kA}, {"b", kB}});
  const KalmanVariances variances{0.05, 0.005, 1.0};
  KalmanForecaster trend(variances);
  trend.fit(frame);
  const auto result = trend.predict(3);
  ASSERT_EQ(result.predictions().size(), 6u);
  for (const auto& [id, values] : {std::pair{"a", kA}, std::pair{"b", kB}}) {
    const auto fit = kalman_filter_smoother(values, variances);
    const auto means = means_of(result, id);
    for (std::size_t h = 1; h <= 3; ++h) {
      EXPECT_EQ(means[h - 1], static_cast<double>(h) * fit.final_state.trend + fit.final_state.level) << id;
    }
  }
  const auto& first = result.predictions()[0];
  EXPECT_EQ(first.series_id, "a");
  EXPECT_EQ(first.model, "kalman");
  EXPECT_EQ(first.horizon, 1u);
  EXPECT_EQ(format_forecast_timestamp(first.timestamp), "2024-01-12T00:00:00");

  LocalLevelKalmanForecaster level({0.05, 1.0});
  level.fit(frame);
  const auto flat = level.predict(2);
  const auto level_fit = local_level_kalman_filter_smoother(kB, 0.05, 1.0);
  EXPECT_EQ(means_of(flat, "b"), (std::vector<double>{level_fit.final_state.level, level_fit.final_state.level}));
  EXPECT_EQ(flat.predictions()[0].model, "local_level_kalman");
}

TEST(KalmanForecastersTest, StraightLineFromTheFinalState) {
  // Step h of a series is h * trend + level of its final state, h days after its last day.
  KalmanForecaster forecaster({0.05, 0.005, 1.0});
  forecaster.fit(series_frame({{"s", {3.0, 3.5, 4.0, 4.5, 5.0}}}, {}, ForecastFrequency::Daily, "2024-01-06"));
  const auto& state = forecaster.fitted()->records[0];
  const auto result = forecaster.predict(3);
  for (std::size_t h = 0; h < 3; ++h) {
    EXPECT_EQ(result.predictions()[h].mean, static_cast<double>(h + 1) * state.trend + state.level);
  }
  EXPECT_EQ(format_forecast_timestamp(result.predictions()[2].timestamp), "2024-01-13T00:00:00");
}

TEST(KalmanForecastersTest, FitAndPredictMessages) {
  ForecastFrameMetadata missing_and_irregular = testing::irregular();
  struct Case {
    const char* label;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"one row under the trend model", [] { KalmanForecaster({0.05, 0.005, 1.0}).fit(series_frame({{"s1", {4.0}}})); },
       "series s1 requires at least two rows for local-linear kalman forecasting"},
      {"irregular frame", [] { KalmanForecaster({0.05, 0.005, 1.0}).fit(series_frame({{"s", kA}}, testing::irregular())); },
       "kalman requires a regular ForecastFrame; use a regularized frame or a model that supports irregular history"},
      {"missing target before the regular check",
       [&] { LocalLevelKalmanForecaster({0.05, 1.0}).fit(series_frame({{"s", {1.0, kNaN, 2.0}}}, missing_and_irregular)); },
       "local_level_kalman requires observed finite targets; drop missing target rows or use a model that supports "
       "allow_missing_targets"},
      {"filter failure named by series",
       [] { LocalLevelKalmanForecaster({1e308, 1e308}).fit(series_frame({{"a", {1.0, 2.0}}})); },
       "a: invalid input: local level kalman innovation variance is not positive"},
      {"auto irregular", [] { AutoKalmanForecaster::with_defaults().fit(series_frame({{"s", kA}}, testing::irregular())); },
       "auto_kalman requires a regular ForecastFrame; use a regularized frame or a model that supports irregular "
       "history"},
      {"auto one-row series",
       [] { AutoKalmanForecaster::with_defaults().fit(series_frame({{"a", kA}, {"z", {1.0}}})); },
       "z: invalid input: local linear kalman filter requires at least two observations"},
      {"auto window too long", [] { AutoKalmanForecaster(default_kalman_variance_grids(), 3).fit(series_frame({{"s", {1, 2, 3, 4}}})); },
       "series s has 4 rows, so auto_kalman validation_window must be <= 2; got 3"},
      {"plain horizon before fitted state", [] { KalmanForecaster({0.05, 0.005, 1.0}).predict(0); },
       "forecast horizon must be positive"},
      {"plain unfitted", [] { LocalLevelKalmanForecaster({0.05, 1.0}).predict(1); },
       "forecaster must be fitted before predict"},
      {"auto fitted state before horizon", [] { AutoKalmanForecaster::with_defaults().predict(0); },
       "forecaster must be fitted before predict"},
      {"auto local level fitted state before horizon", [] { AutoLocalLevelKalmanForecaster::with_defaults().predict(0); },
       "forecaster must be fitted before predict"},
      {"fitted auto horizon",
       [] {
         auto forecaster = AutoLocalLevelKalmanForecaster::with_defaults();
         forecaster.fit(series_frame({{"s", kA}}));
         forecaster.predict(0);
       },
       "forecast horizon must be positive"},
      {"horizon beyond the timestamp step",
       [] {
         KalmanForecaster forecaster({0.05, 0.005, 1.0});
         forecaster.fit(series_frame({{"s", kA}}));
         forecaster.predict(std::uint64_t{1} << 40);
       },
       "forecast horizon is too large"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_input_message(c.call), c.message) << c.label;

  // A local-level model fits a series of one row and forecasts its value.
  LocalLevelKalmanForecaster level({0.05, 1.0});
  level.fit(series_frame({{"s1", {4.0}}}));
  EXPECT_EQ(means_of(level.predict(2), "s1"), (std::vector<double>{4.0, 4.0}));
}

TEST(KalmanForecastersTest, FailedFitKeepsThePreviousState) {
  KalmanForecaster forecaster({0.05, 0.005, 1.0});
  forecaster.fit(series_frame({{"a", kA}}));
  const auto before = forecaster.predict(2);
  EXPECT_THROW(forecaster.fit(series_frame({{"a", kA}, {"b", {1.0}}})), core::ModelError);
  EXPECT_EQ(forecaster.predict(2).predictions(), before.predictions());

  auto automatic = AutoKalmanForecaster::with_defaults();
  automatic.fit(series_frame({{"a", kA}}));
  const auto metadata = json::to_string(automatic.metadata_json());
  EXPECT_THROW(automatic.fit(series_frame({{"a", kA}, {"b", {1.0}}})), core::ModelError);
  EXPECT_EQ(json::to_string(automatic.metadata_json()), metadata);
}

TEST(KalmanForecastersTest, AutomaticForecastersChooseAndRefit) {
  const auto frame = series_frame({{"a", kA}, {"b", kB}, {"c", {5.0, 6.0, 5.5}}});
  auto automatic = AutoKalmanForecaster::with_defaults();
  automatic.fit(frame);
  ASSERT_EQ(automatic.validation_scores().size(), 64u);
  const KalmanVariances chosen = *automatic.selected_params();
  // The choice is the selection's, and the predictions are those of a Kalman forecaster with it.
  SeriesValues series;
  series.add("a", kA);
  series.add("b", kB);
  series.add("c", std::vector<double>{5.0, 6.0, 5.5});
  const auto defaults = default_kalman_variance_grids();
  const auto selection = select_kalman_variances(series, defaults.level_process_variance,
                                                 defaults.trend_process_variance, defaults.observation_variance, {});
  EXPECT_EQ(chosen.level_process_variance, selection.selected.level_process_variance);
  EXPECT_EQ(chosen.trend_process_variance, selection.selected.trend_process_variance);
  EXPECT_EQ(chosen.observation_variance, selection.selected.observation_variance);
  KalmanForecaster plain(chosen);
  plain.fit(frame);
  const auto expected = plain.predict(4);
  const auto actual = automatic.predict(4);
  ASSERT_EQ(actual.predictions().size(), expected.predictions().size());
  for (std::size_t i = 0; i < actual.predictions().size(); ++i) {
    EXPECT_EQ(actual.predictions()[i].mean, expected.predictions()[i].mean);
    EXPECT_EQ(actual.predictions()[i].model, "auto_kalman");
  }
  const json::Value metadata = automatic.metadata_json();
  EXPECT_EQ(metadata.find("validation_scores")->as_array().size(), 64u);
  const json::Value* selected = metadata.find("selected_params");
  EXPECT_EQ(selected->find("trend_process_variance")->as_number(), chosen.trend_process_variance);
  EXPECT_EQ(selected->find("observation_variance")->as_number(), chosen.observation_variance);

  auto level = AutoLocalLevelKalmanForecaster::with_defaults();
  level.fit(frame);
  const auto level_scores = level.metadata_json().find("validation_scores")->as_array();
  ASSERT_EQ(level_scores.size(), 16u);
  EXPECT_EQ(level_scores[0].find("level_process_variance")->as_number(), 0.001);
  EXPECT_EQ(level_scores[0].find("observation_variance")->as_number(), 0.1);
  EXPECT_EQ(level_scores[1].find("observation_variance")->as_number(), 0.5);
  EXPECT_EQ(level.predict(1).predictions()[0].model, "auto_local_level_kalman");
}

TEST(KalmanForecastersTest, Metadata) {
  EXPECT_EQ(json::to_string(KalmanForecaster({0.05, 0.005, 1.0}).metadata_json()),
            R"({"level_process_variance":0.05,"model":"kalman","observation_variance":1.0,"trend_process_variance":0.005})");
  EXPECT_EQ(json::to_string(LocalLevelKalmanForecaster({0.05, 1.0}).metadata_json()),
            R"({"level_process_variance":0.05,"model":"local_level_kalman","observation_variance":1.0})");
  EXPECT_EQ(json::to_string(AutoKalmanForecaster::with_defaults().metadata_json()),
            R"({"model":"auto_kalman","selected_params":null,"validation_scores":[],"validation_window":null})");
  EXPECT_EQ(json::to_string(AutoLocalLevelKalmanForecaster(std::vector<double>{0.5}, std::vector<double>{1.0}, 4)
                                .metadata_json()),
            R"({"model":"auto_local_level_kalman","selected_params":null,"validation_scores":[],"validation_window":4})");
  auto fitted = AutoLocalLevelKalmanForecaster(std::vector<double>{0.5}, std::vector<double>{1.0}, 2);
  fitted.fit(series_frame({{"s", {1.0, 2.0, 4.0}}}));
  const std::string text = json::to_string(fitted.metadata_json());
  EXPECT_NE(text.find(R"("selected_params":{"level_process_variance":0.5,"observation_variance":1.0})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("validation_scores":[{"level_process_variance":0.5,"mse":)"), std::string::npos) << text;
}

TEST(KalmanForecastersTest, SameResultsOnOneThreadAndMany) {
  const SeriesValues panel = testing::noisy_panel(300, 8, 11);
  std::vector<std::pair<std::string, std::vector<double>>> series;
  for (std::size_t s = 0; s < panel.size(); ++s) {
    series.push_back({panel.id(s), std::vector<double>(panel.values(s).begin(), panel.values(s).end())});
  }
  const auto frame = series_frame(series);
  const auto run = [&] {
    auto forecaster = AutoKalmanForecaster::with_defaults();
    forecaster.fit(frame);
    return std::pair{json::to_string(forecaster.metadata_json()), forecaster.predict(3)};
  };
  const auto many = run();
  const auto one = testing::on_threads(1, run);
  EXPECT_EQ(many.first, one.first);
  EXPECT_EQ(many.second.predictions(), one.second.predictions());
}

}  // namespace
}  // namespace vantrel::forecasting
