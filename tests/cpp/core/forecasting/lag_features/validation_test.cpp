#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/forecasting/lag_features/config.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {
namespace {

using core::testing::invalid_input_message;

LagFeatureConfig none() {
  LagFeatureConfig config;
  config.lags.clear();
  return config;
}

TEST(LagFeatureLayoutTest, ValidationMessages) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* label;
    std::function<void(LagFeatureConfig&)> edit;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty recipe, interactions on", [](auto& c) { c.covariate_calendar_interactions = true; },
       "lag feature config must contain at least one feature"},
      {"zero lag before zero window", [](auto& c) { c.lags = {0}; c.rolling_mean_windows = {0}; },
       "target lags must be positive"},
      {"rolling mean", [](auto& c) { c.rolling_mean_windows = {3, 0}; }, "rolling mean windows must be positive"},
      {"partial mean", [](auto& c) { c.partial_rolling_mean_windows = {0}; },
       "partial rolling mean windows must be positive"},
      {"std", [](auto& c) { c.rolling_std_windows = {0}; }, "rolling standard deviation windows must be positive"},
      {"min", [](auto& c) { c.rolling_min_windows = {0}; }, "rolling minimum windows must be positive"},
      {"max", [](auto& c) { c.rolling_max_windows = {0}; }, "rolling maximum windows must be positive"},
      {"ewm 0", [](auto& c) { c.ewm_alpha_percents = {0}; }, "EWM alpha percents must be in 1..=100"},
      {"ewm 101", [](auto& c) { c.ewm_alpha_percents = {101}; }, "EWM alpha percents must be in 1..=100"},
      {"difference", [](auto& c) { c.difference_lags = {0}; }, "difference lags must be positive"},
      {"trend 1", [](auto& c) { c.rolling_trend_windows = {1}; }, "rolling trend windows must be at least 2"},
      {"phase 1", [](auto& c) { c.calendar_features = {CalendarFeature::elapsed_phase(1)}; },
       "elapsed calendar phase periods must be at least 2"},
      {"two phases", [](auto& c) {
         c.calendar_features = {CalendarFeature::elapsed_phase(7), CalendarFeature::elapsed_phase(7)};
       },
       "at most one elapsed calendar phase period is supported"},
      {"empty covariate first", [](auto& c) { c.covariate_features = {"price", "", "price"}; },
       "covariate feature names must not be empty"},
      {"repeated covariate", [](auto& c) { c.covariate_features = {"price", "price"}; },
       "covariate feature names must be unique"},
      {"empty indicator name", [](auto& c) { c.covariate_indicator_values = {{"", {1.0}}}; },
       "covariate indicator names must not be empty"},
      {"no indicator values", [](auto& c) { c.covariate_indicator_values = {{"promo", {}}}; },
       "covariate indicator promo must include at least one value"},
      {"indicator nan", [nan](auto& c) { c.covariate_indicator_values = {{"promo", {1.0, nan}}}; },
       "covariate indicator promo values must be finite"},
      {"indicator repeat before nan", [nan](auto& c) { c.covariate_indicator_values = {{"promo", {1.0, 1.0, nan}}}; },
       "covariate indicator promo values must be unique"},
      {"indicator within 1e-12", [](auto& c) { c.covariate_indicator_values = {{"promo", {1.0, 1.0000000000005}}}; },
       "covariate indicator promo values must be unique"},
  };
  for (const Case& c : cases) {
    LagFeatureConfig config = none();
    c.edit(config);
    EXPECT_EQ(invalid_input_message([&] { build_lag_feature_layout(config); }), c.message) << c.label;
  }
  // Accepted edges.
  for (const auto& edit : std::vector<std::function<void(LagFeatureConfig&)>>{
           [](auto& c) { c.ewm_alpha_percents = {100}; },
           [](auto& c) { c.rolling_trend_windows = {2}; },
           [](auto& c) { c.lags = {7, 7}; },
           [](auto& c) { c.covariate_indicator_values = {{"promo", {1.0, 1.000001}}}; },
           [](auto& c) { c.calendar_features = {CalendarFeatureKind::Month}; },
       }) {
    LagFeatureConfig config = none();
    edit(config);
    EXPECT_EQ(invalid_input_message([&] { build_lag_feature_layout(config); }), "<no error>");
  }
}

TEST(LagFeatureLayoutTest, ColumnNamesInLayoutOrder) {
  LagFeatureConfig config;
  config.lags = {7, 1};
  config.rolling_mean_windows = {3};
  config.partial_rolling_mean_windows = {28};
  config.rolling_std_windows = {4};
  config.rolling_min_windows = {5};
  config.rolling_max_windows = {6};
  config.ewm_alpha_percents = {5, 100};
  config.difference_lags = {2};
  config.rolling_trend_windows = {3};
  config.calendar_features = {CalendarFeatureKind::Month};
  config.covariate_features = {"price"};
  config.covariate_indicator_values = {{"promo", {0.0, 1.0}}};
  config.covariate_calendar_interactions = true;
  const LagFeatureBuilder builder = build_lag_feature_layout(config);
  const std::vector<std::string> expected = {
      "target_lag_7", "target_lag_1", "target_roll_mean_3", "target_partial_roll_mean_28", "target_roll_std_4",
      "target_roll_min_5", "target_roll_max_6", "target_ewm_alpha_005", "target_ewm_alpha_100",
      "target_delta_lag_2", "target_roll_trend_3", "calendar_month", "covariate_price", "covariate_promo_is_0",
      "covariate_promo_is_1", "covariate_price_x_calendar_month", "covariate_promo_is_0_x_calendar_month",
      "covariate_promo_is_1_x_calendar_month"};
  EXPECT_EQ(builder.feature_names(), expected);

  // Interactions without calendar entries add no column; a phase column carries no period.
  config.calendar_features = {CalendarFeature::elapsed_phase(7)};
  EXPECT_EQ(build_lag_feature_layout(config).feature_names().back(), "covariate_promo_is_1_x_calendar_elapsed_phase");
  config.calendar_features.clear();
  EXPECT_EQ(build_lag_feature_layout(config).feature_names().back(), "covariate_promo_is_1");
}

TEST(LagFeatureLayoutTest, IndicatorLabels) {
  const std::vector<std::pair<double, std::string>> cases = {
      {2.0, "2"},          {-1.5, "neg1p500000"},   {0.1, "0p100000"},         {1.000001, "1p000001"},
      {1.0000000000005, "1"}, {1.9999999999999, "2p000000"}, {0.0000001, "0p000000"}, {-3.0, "neg3"},
  };
  for (const auto& [value, label] : cases) EXPECT_EQ(indicator_value_label(value), label) << value;
}

TEST(LagFeatureLayoutTest, RequiredPriorObservations) {
  const auto required = [](const std::function<void(LagFeatureConfig&)>& edit) {
    LagFeatureConfig config = none();
    edit(config);
    return required_prior_observations(config);
  };
  EXPECT_EQ(required([](auto& c) { c.lags = {1}; c.difference_lags = {3}; }), 4u);
  EXPECT_EQ(required([](auto& c) { c.partial_rolling_mean_windows = {28}; }), 1u);
  EXPECT_EQ(required([](auto& c) { c.ewm_alpha_percents = {50}; }), 1u);
  EXPECT_EQ(required([](auto& c) { c.calendar_features = {CalendarFeatureKind::DayOfWeek}; }), 0u);
  EXPECT_EQ(required([](auto& c) { c.lags = {2}; c.rolling_trend_windows = {5}; c.rolling_max_windows = {3}; }), 5u);
  EXPECT_EQ(required([](auto& c) { c.difference_lags = {std::numeric_limits<std::uint64_t>::max()}; }),
            std::numeric_limits<std::uint64_t>::max());
}

TEST(LagFeatureLayoutTest, RecipeJson) {
  LagFeatureConfig config;
  config.calendar_features = {CalendarFeatureKind::DayOfWeek, CalendarFeature::elapsed_phase(7)};
  config.ewm_alpha_percents = {5};
  config.covariate_indicator_values = {{"promo", {0.0, 1.5}}};
  EXPECT_EQ(json::to_string(lag_feature_config_to_json(config)),
            "{\"calendar_features\":[\"DayOfWeek\",{\"ElapsedPhase\":7}],\"covariate_calendar_interactions\":false,"
            "\"covariate_features\":[],\"covariate_indicator_values\":{\"promo\":[0.0,1.5]},\"difference_lags\":[],"
            "\"ewm_alpha_percents\":[5],\"lags\":[1],\"partial_rolling_mean_windows\":[],\"rolling_max_windows\":[],"
            "\"rolling_mean_windows\":[],\"rolling_min_windows\":[],\"rolling_std_windows\":[],"
            "\"rolling_trend_windows\":[]}");
}

}  // namespace
}  // namespace vantrel::forecasting
