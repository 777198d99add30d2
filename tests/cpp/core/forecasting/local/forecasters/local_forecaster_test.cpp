#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/local/forecasters/forecaster_test_support.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::series_frame;
using testing::ts;
using testing::kNaN;

TEST(LocalForecasterTest, FrameChecks) {
  const ForecastFrame missing = series_frame({{"a", {1, kNaN, 3}}}, testing::irregular());
  EXPECT_EQ(invalid_input_message([&] { require_observed_targets(missing, "theta"); }),
            "theta requires observed finite targets; drop missing target rows or use a model that supports "
            "allow_missing_targets");
  EXPECT_EQ(invalid_input_message([&] { require_regular_frame(missing, "theta"); }),
            "theta requires a regular ForecastFrame; use a regularized frame or a model that supports irregular history");
  const ForecastFrame regular = series_frame({{"a", {1, 2, 3}}});
  EXPECT_EQ(invalid_input_message([&] { require_observed_targets(regular, "theta"); }), "<no error>");
  EXPECT_EQ(invalid_input_message([&] { require_regular_frame(regular, "theta"); }), "<no error>");
}

TEST(LocalForecasterTest, DroppingMissingTargets) {
  const ForecastFrame complete = series_frame({{"a", {1, 2}}});
  EXPECT_EQ(drop_missing_target_rows(complete, "naive"), complete);
  const ForecastFrame gaps = series_frame({{"a", {1, 2, kNaN, kNaN}}, {"b", {kNaN, 5, 6}}});
  const ForecastFrame dropped = drop_missing_target_rows(gaps, "naive");
  EXPECT_EQ(dropped.rows().size(), 4u);
  EXPECT_TRUE(dropped.metadata().allow_irregular);
  const ForecastFrame lost = series_frame({{"a", {1, 2}}, {"b", {kNaN, kNaN}}, {"c", {kNaN}}});
  EXPECT_EQ(invalid_input_message([&] { drop_missing_target_rows(lost, "naive"); }),
            "naive requires at least one observed target row for series b");
}

TEST(LocalForecasterTest, HistoryAndAnchors) {
  const ForecastFrame frame = series_frame({{"a", {1, 2, kNaN, kNaN}}, {"b", {4, 5}}});
  const FittedLocalState state = build_history_by_series(drop_missing_target_rows(frame, "naive"), frame.rows());
  ASSERT_EQ(state.history_by_series.size(), 2u);
  EXPECT_EQ(state.history_by_series.at("a").size(), 2u);
  EXPECT_EQ(state.anchor_timestamp_by_series.at("a"), ts("2024-01-04"));
  EXPECT_EQ(state.anchor_timestamp_by_series.at("b"), ts("2024-01-02"));
  const LocalPanel panel = local_panel(series_frame({{"b", {4, 5}}, {"a", {1, 2, 3}}}));
  ASSERT_EQ(panel.series.size(), 2u);
  EXPECT_EQ(panel.series.id(0), "a");
  EXPECT_EQ(std::vector<double>(panel.series.values(0).begin(), panel.series.values(0).end()), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(panel.last_timestamps[1], ts("2024-01-02"));
}

TEST(LocalForecasterTest, RowsPerSeries) {
  SeriesValues series;
  series.add("a", std::vector<double>{1, 2, 3});
  series.add("b", std::vector<double>{1, 2});
  EXPECT_EQ(invalid_input_message([&] { require_rows_per_series(series, "seasonal_naive", 3, "one complete requested season"); }),
            "series b has 2 rows; seasonal_naive requires at least 3 rows for one complete requested season");
  EXPECT_EQ(invalid_input_message([&] { require_rows_per_series(series, "seasonal_naive", 2, "x"); }), "<no error>");
}

TEST(LocalForecasterTest, HoldoutLength) {
  struct Case {
    std::size_t shortest;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {1, "m requires more than 2 rows per series for a real holdout; minimum history is 1"},
      {2, "0"}, {3, "1"}, {4, "1"}, {5, "1"}, {12, "2"}, {40, "8"}, {100, "8"},
  };
  for (const auto& c : cases) {
    SeriesValues series;
    series.add("a", std::vector<double>(200, 1.0));
    series.add("b", std::vector<double>(c.shortest, 1.0));
    std::string outcome;
    const std::string message = invalid_input_message([&] { outcome = std::to_string(real_holdout_length(series, 2, "m")); });
    EXPECT_EQ(message == "<no error>" ? outcome : message, c.outcome) << c.shortest;
  }
  EXPECT_EQ(invalid_input_message([] { real_holdout_length(SeriesValues(), 2, "m"); }),
            "m requires at least one series for validation");
}

TEST(LocalForecasterTest, TimestampsKeysAndSizes) {
  EXPECT_EQ(series_forecast_timestamps(ForecastFrequency::Hourly, ts("2024-03-01 23:00:00"), 2),
            (std::vector<ForecastTimestamp>{ts("2024-03-02 00:00:00"), ts("2024-03-02 01:00:00")}));
  EXPECT_EQ(series_forecast_timestamps(ForecastFrequency::Weekly, ts("2024-03-01"), 1),
            (std::vector<ForecastTimestamp>{ts("2024-03-08")}));
  const ForecastTimestamp fractional{ts("2024-01-02 03:04:05").seconds, 500000000};
  EXPECT_EQ(forecast_point_key("s1", fractional, 7), "s1\x1f" "2024-01-02T03:04:05.500\x1f" "7");
  EXPECT_EQ(invalid_input_message([] { require_positive_horizon(0); }), "forecast horizon must be positive");
  EXPECT_EQ(invalid_input_message([] { check_forecast_size(3, 2147483648ull); }), "forecast horizon is too large");
  EXPECT_EQ(invalid_input_message([] { check_forecast_size(3, 2147483647ull, 0); }), "<no error>");
  // Three series of 2^31 - 1 steps are hundreds of gigabytes of predictions: refused before any is made.
  EXPECT_THROW(check_forecast_size(3, 2147483647ull), std::bad_alloc);
  EXPECT_THROW(check_forecast_size(std::size_t{1} << 40, 2147483647ull), std::bad_alloc);
}

TEST(LocalForecasterTest, StandardNormalQuantile) {
  EXPECT_EQ(standard_normal_quantile(0.5), 0.0);
  EXPECT_NEAR(standard_normal_quantile(0.975), 1.959963986120195, 1e-15);
  EXPECT_NEAR(standard_normal_quantile(0.9), 1.2815515641401563, 1e-15);
  EXPECT_NEAR(standard_normal_quantile(0.02425), -1.9729610490848712, 1e-15);
  EXPECT_NEAR(standard_normal_quantile(0.97575), 1.9729610490848712, 1e-15);
  EXPECT_EQ(standard_normal_quantile(0.0), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(standard_normal_quantile(1.0), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(standard_normal_quantile(kNaN)));
  // The tails mirror each other.
  EXPECT_EQ(standard_normal_quantile(0.001), -standard_normal_quantile(1 - 0.001));
}

}  // namespace
}  // namespace vantrel::forecasting
