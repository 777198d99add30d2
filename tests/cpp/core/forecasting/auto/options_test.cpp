#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "forecasting/lag_support.hpp"
#include "vantrel/forecasting/auto/options.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;

ForecastFrame lengths_panel(const std::vector<std::size_t>& lengths) {
  std::vector<ForecastRow> rows;
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    for (std::size_t i = 0; i < lengths[s]; ++i) {
      rows.push_back(ForecastRow{"s" + std::to_string(s), testing::day(static_cast<int>(i)), 1.0 + i, {}});
    }
  }
  return forecast_frame_with_default_metadata(std::move(rows), ForecastFrequency::Daily);
}

TEST(AutoForecastOptionsTest, ChecksInOrder) {
  const auto message = [](auto change) {
    AutoForecastOptions options;
    change(options);
    return invalid_input_message([&] { validate_auto_forecast_options(options); });
  };
  EXPECT_EQ(message([](auto&) {}), "<no error>");
  EXPECT_EQ(message([](auto& o) { o.season_length = 0; o.validation_window = 0; }), "auto forecast season_length must be positive");
  EXPECT_EQ(message([](auto& o) { o.validation_window = 0; }), "auto forecast validation_window must be positive");
  EXPECT_EQ(message([](auto& o) { o.validation_origin_count = 0; }), "auto forecast validation_origin_count must be positive");
  EXPECT_EQ(message([](auto& o) { o.max_direct_horizon = 0; }), "auto forecast max_direct_horizon must be positive");
  EXPECT_EQ(message([](auto& o) { o.baseline_displacement_gain = NAN; }),
            "auto forecast baseline_displacement_gain must be between 0 and 1");
  EXPECT_EQ(message([](auto& o) { o.hard_winner_relative_gain = 1.5; }),
            "auto forecast hard_winner_relative_gain must be between 0 and 1");
  EXPECT_EQ(message([](auto& o) { o.min_blend_weight = 0.9; }), "auto forecast blend weights must satisfy 0 <= min <= max <= 1");
  // Bounds no blend of the two experts the gating keeps can meet are refused here, not at every fit.
  const std::string no_blend =
      "auto forecast blend weights must admit a blend of two experts: min_blend_weight at most 0.5 and "
      "max_blend_weight at least 0.5";
  EXPECT_EQ(message([](auto& o) { o.min_blend_weight = 0; o.max_blend_weight = 0; }), no_blend);
  EXPECT_EQ(message([](auto& o) { o.min_blend_weight = 0.6; o.max_blend_weight = 0.9; }), no_blend);
  EXPECT_EQ(message([](auto& o) { o.max_blend_weight = 0.4; }), no_blend);
  EXPECT_EQ(message([](auto& o) { o.min_blend_weight = 0.5; o.max_blend_weight = 0.5; }), "<no error>");
  EXPECT_EQ(message([](auto& o) { o.max_candidate_count = 0; }), "auto forecast max_candidate_count must be positive");
}

TEST(AutoForecastOptionsTest, ObjectiveAndCandidateTable) {
  EXPECT_EQ(parse_forecast_objective("rmse+wape"), ForecastObjective::RmseWape);
  EXPECT_EQ(parse_forecast_objective("rmse-wape"), ForecastObjective::RmseWape);
  EXPECT_EQ(parse_forecast_objective("wape"), ForecastObjective::Wape);
  EXPECT_EQ(invalid_input_message([] { parse_forecast_objective("RMSE"); }),
            "unknown forecast objective \"RMSE\"; expected 'rmse', 'wape', or 'rmse_wape'");
  EXPECT_EQ(invalid_input_message([] { parse_forecast_objective(" rmse\n"); }),
            "unknown forecast objective \" rmse\\n\"; expected 'rmse', 'wape', or 'rmse_wape'");
  EXPECT_EQ(auto_forecast_candidate_names(3), (std::vector<std::string>{"vantrel_lag", "recency_weighted_lag", "scaled_lag"}));
  EXPECT_EQ(auto_forecast_candidate_names(20).size(), 13u);
  EXPECT_EQ(auto_forecast_candidate_names(std::nullopt).back(), "intermittent_demand");
}

TEST(AutoForecastOptionsTest, WindowsAndOrigins) {
  AutoForecastOptions options;
  options.validation_origin_count = 1;
  EXPECT_EQ(build_validation_origins(options, lengths_panel({5, 9})).window, 1u);
  options.validation_origin_count = 2;
  EXPECT_EQ(invalid_input_message([&] { build_validation_origins(options, lengths_panel({5, 9})); }),
            "auto forecast validation_origin_count must be <= 1 for validation_window=1 while retaining 4 training rows "
            "per series; got 2");
  for (const std::size_t d : {4, 3}) {
    EXPECT_EQ(invalid_input_message([&] { build_validation_origins(options, lengths_panel({d, 9})); }),
              "auto forecast requires more than 4 rows per series for a real holdout; minimum history is " + std::to_string(d));
  }
  options.validation_origin_count = 1;
  EXPECT_EQ(build_validation_origins(options, lengths_panel({100})).window, 8u);
  options.validation_window = 96;
  EXPECT_EQ(build_validation_origins(options, lengths_panel({100})).window, 96u);
  options.validation_window = 97;
  EXPECT_EQ(invalid_input_message([&] { build_validation_origins(options, lengths_panel({100})); }),
            "auto forecast validation_window must be <= 96 to retain 4 training rows per series; got 97");
  options.validation_window = 96;
  options.validation_origin_count = 2;
  EXPECT_NE(invalid_input_message([&] { build_validation_origins(options, lengths_panel({100})); })
                .find("validation_origin_count must be <= 1"),
            std::string::npos);

  // Two series of 20 and 12 rows, window 2, two origins: each series loses its own last rows.
  options.validation_window = 2;
  const ValidationOrigins origins = build_validation_origins(options, lengths_panel({20, 12}));
  ASSERT_EQ(origins.origins.size(), 2u);
  const auto& first = origins.origins[0];
  EXPECT_EQ(first.training_frame.series_rows("s0").size(), 16u);
  EXPECT_EQ(first.training_frame.series_rows("s1").size(), 8u);
  ASSERT_EQ(first.validation_rows.size(), 4u);
  EXPECT_EQ(first.validation_rows[0].target, 17.0);  // row 16 of s0
  EXPECT_EQ(first.validation_rows[2].target, 9.0);   // row 8 of s1
  const auto& second = origins.origins[1];
  EXPECT_EQ(second.training_frame.series_rows("s0").size(), 18u);
  EXPECT_EQ(second.validation_rows[3].target, 12.0);  // the last row of s1
}

LagFeatureConfig every_list(std::vector<std::uint64_t> values) {
  LagFeatureConfig c;
  c.lags = values;
  c.rolling_mean_windows = values;
  c.partial_rolling_mean_windows = values;
  c.rolling_std_windows = values;
  c.rolling_min_windows = values;
  c.rolling_max_windows = values;
  c.difference_lags = values;
  c.rolling_trend_windows = values;
  c.ewm_alpha_percents = {50, 20, 50};
  return c;
}

TEST(AutoForecastOptionsTest, RecipeRestrictionAndPlan) {
  const LagFeatureConfig limited = restrict_lag_config_to_history(every_list({5, 1, 2, 3, 3, 0}), 3);
  EXPECT_EQ(limited.lags, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(limited.rolling_std_windows, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(limited.rolling_trend_windows, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(limited.difference_lags, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(limited.partial_rolling_mean_windows, (std::vector<std::uint64_t>{1, 2, 3, 5}));
  EXPECT_EQ(limited.ewm_alpha_percents, (std::vector<std::uint8_t>{20, 50}));
  const LagFeatureConfig none = restrict_lag_config_to_history(every_list({1, 2}), 0);
  EXPECT_TRUE(none.lags.empty() && none.partial_rolling_mean_windows.empty() && none.difference_lags.empty());
  EXPECT_EQ(none.ewm_alpha_percents, (std::vector<std::uint8_t>{20, 50}));
  EXPECT_EQ(restrict_lag_config_to_history(testing::lags({9}), 3).lags, (std::vector<std::uint64_t>{1}));

  // The plan adds multiples of the season that fit in the limit (u - 1; lag_plus inactive here).
  const auto plan_lags = [](std::uint64_t season, std::size_t rows) {
    AutoForecastOptions options;
    options.season_length = season;
    options.max_candidate_count = 3;
    const ForecastFrame frame = lengths_panel({rows});
    return plan_auto_forecast_candidates(options, frame.rows(), 2).lag_config;
  };
  const LagFeatureConfig thirty = plan_lags(7, 31);
  EXPECT_EQ(thirty.lags, (std::vector<std::uint64_t>{1, 7, 14, 21, 28}));
  EXPECT_EQ(thirty.rolling_trend_windows, (std::vector<std::uint64_t>{7, 14, 21, 28}));
  EXPECT_EQ(thirty.difference_lags, (std::vector<std::uint64_t>{7, 14, 21, 28}));
  EXPECT_TRUE(thirty.partial_rolling_mean_windows.empty());
  EXPECT_EQ(plan_lags(7, 14).lags, (std::vector<std::uint64_t>{1, 7}));
  EXPECT_EQ(plan_lags(7, 7).lags, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(plan_lags(1, 31).lags, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(plan_lags(2, 31).rolling_max_windows, (std::vector<std::uint64_t>{2, 4, 6, 8}));

  // With lag_plus active the limit also leaves the window free.
  AutoForecastOptions all;
  const ForecastFrame frame = lengths_panel({20});
  const AutoForecastOptions plan = plan_auto_forecast_candidates(all, frame.rows(), 8);
  EXPECT_EQ(plan.validation_window, 8u);
  EXPECT_EQ(plan.lag_config.lags, (std::vector<std::uint64_t>{1, 7}));  // limit min(19, 11) = 11

  // Candidate options: the direct and rectified limits from the whole frame's shortest series.
  AutoForecastOptions base;
  base.validation_window = 3;
  base.validation_origin_count = 2;
  base.max_direct_horizon = 10;
  base.lag_config = every_list({1, 5, 10, 20, 30});
  const ForecastFrame rows = lengths_panel({40, 60});
  // direct: min(40 - 10, 34 - 3) = 30; rectified: min(40 - 10 - 1, 34 - 6 - 1) = 27.
  EXPECT_EQ(auto_candidate_options(base, "vantrel_direct", rows.rows()).lag_config.lags,
            (std::vector<std::uint64_t>{1, 5, 10, 20, 30}));
  EXPECT_EQ(auto_candidate_options(base, "vantrel_rectified_recursive", rows.rows()).lag_config.lags,
            (std::vector<std::uint64_t>{1, 5, 10, 20}));
  EXPECT_EQ(auto_candidate_options(base, "vantrel_lag", rows.rows()).lag_config, base.lag_config);
  EXPECT_EQ(min_series_length(rows.rows()), 40u);
  EXPECT_EQ(max_series_length(rows.rows()), 60u);
  EXPECT_EQ(min_series_length({}), 0u);
  EXPECT_EQ(max_series_length({}), 1u);
}

}  // namespace
}  // namespace vantrel::forecasting
