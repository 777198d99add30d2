#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/lag_support.hpp"
#include "vantrel/forecasting/lag_features/rows.hpp"

namespace vantrel::forecasting {
namespace {

using testing::day;
using testing::invalid_input_message;
using testing::ts;

// y = 2, 5, 3, 8, 6, 9 on 2024-01-01 .. 2024-01-06 (Monday .. Saturday).
const std::vector<double> kY = {2.0, 5.0, 3.0, 8.0, 6.0, 9.0};

std::vector<ForecastRow> series_rows(const std::vector<double>& y, const std::vector<Covariates>& covariates = {}) {
  std::vector<ForecastRow> rows;
  for (std::size_t i = 0; i < y.size(); ++i) {
    rows.push_back(ForecastRow{"a", day(static_cast<int>(i)), y[i], i < covariates.size() ? covariates[i] : Covariates{}});
  }
  return rows;
}

ForecastFrame frame_of(std::vector<ForecastRow> rows) {
  ForecastFrameMetadata metadata;
  metadata.allow_missing_covariates = true;
  return forecast_frame_new(std::move(rows), ForecastFrequency::Daily, std::move(metadata));
}

LagFeatureBuilder layout(const std::function<void(LagFeatureConfig&)>& edit) {
  LagFeatureConfig config;
  config.lags.clear();
  edit(config);
  return build_lag_feature_layout(config);
}

// Position -> (features, target) of the training rows of series "a".
std::map<std::size_t, std::pair<std::vector<double>, double>> training(const LagFeatureBuilder& builder,
                                                                       const ForecastFrame& frame) {
  std::map<std::size_t, std::pair<std::vector<double>, double>> out;
  const auto rows = frame.series_rows("a");
  for (const LagTrainingRow& row : build_lag_training_rows(builder, frame)) {
    std::size_t p = 0;
    while (rows[p].timestamp != row.timestamp) ++p;
    out[p] = {row.features, row.target};
  }
  return out;
}

TEST(LagFeatureRowsTest, TargetRecipesAgainstAHandMadeSeries) {
  const ForecastFrame frame = frame_of(series_rows(kY));
  struct Case {
    const char* label;
    std::function<void(LagFeatureConfig&)> edit;
    std::size_t first_position;            // the first training row
    std::size_t position;                  // the row checked
    std::vector<double> features;
  };
  const double e50_3 = ((2.0 * 0.5 + 5.0 * 0.5) * 0.5) + 3.0 * 0.5;
  const std::vector<Case> cases = {
      {"lags 1 and 3", [](auto& c) { c.lags = {1, 3}; }, 3, 4, {8.0, 5.0}},
      {"rolling mean 3", [](auto& c) { c.rolling_mean_windows = {3}; }, 3, 3, {(2.0 + 5.0 + 3.0) / 3.0}},
      {"partial mean 28", [](auto& c) { c.partial_rolling_mean_windows = {28}; }, 1, 2, {(2.0 + 5.0) / 2.0}},
      {"std 1", [](auto& c) { c.rolling_std_windows = {1}; }, 1, 4, {0.0}},
      {"std 2", [](auto& c) { c.rolling_std_windows = {2}; }, 2, 4, {2.5}},
      {"min/max 3", [](auto& c) { c.rolling_min_windows = {3}; c.rolling_max_windows = {3}; }, 3, 4, {3.0, 8.0}},
      {"ewm 100", [](auto& c) { c.ewm_alpha_percents = {100}; }, 1, 4, {8.0}},
      {"ewm any at 1", [](auto& c) { c.ewm_alpha_percents = {37}; }, 1, 1, {2.0}},
      {"ewm 50", [](auto& c) { c.ewm_alpha_percents = {50}; }, 1, 3, {e50_3}},
      {"delta 1", [](auto& c) { c.difference_lags = {1}; }, 2, 2, {5.0 - 2.0}},
      {"delta 2", [](auto& c) { c.difference_lags = {2}; }, 3, 5, {6.0 - 3.0}},
      {"trend 3", [](auto& c) { c.rolling_trend_windows = {3}; }, 3, 3, {(3.0 - 2.0) / 2.0}},
      {"calendar only", [](auto& c) { c.calendar_features = {CalendarFeatureKind::ElapsedIndex}; }, 0, 0, {0.0}},
  };
  for (const Case& c : cases) {
    const auto rows = training(layout(c.edit), frame);
    ASSERT_FALSE(rows.empty()) << c.label;
    EXPECT_EQ(rows.begin()->first, c.first_position) << c.label;
    EXPECT_EQ(rows.size(), kY.size() - c.first_position) << c.label;
    ASSERT_TRUE(rows.count(c.position)) << c.label;
    EXPECT_EQ(rows.at(c.position).first, c.features) << c.label;
    EXPECT_EQ(rows.at(c.position).second, kY[c.position]) << c.label;
  }
}

TEST(LagFeatureRowsTest, WeightedMeanPrefixes) {
  const std::vector<double> prefix = ewm_prefix_means(kY, 30);
  ASSERT_EQ(prefix.size(), kY.size() + 1);
  EXPECT_TRUE(std::isnan(prefix[0]));
  EXPECT_EQ(prefix[1], 2.0);
  double e = 2.0;
  for (std::size_t k = 2; k <= kY.size(); ++k) {
    const double keep = e * (1.0 - 0.3);
    const double take = kY[k - 1] * 0.3;
    e = keep + take;
    EXPECT_EQ(prefix[k], e) << k;
  }
}

TEST(LagFeatureRowsTest, CalendarValues) {
  struct Case {
    const char* date;
    CalendarFeature feature;
    std::uint64_t elapsed;
    double value;
  };
  const std::vector<Case> cases = {
      {"2024-04-30", CalendarFeatureKind::MonthEnd, 0, 1.0},
      {"2024-04-28", CalendarFeatureKind::MonthEnd, 0, 1.0},
      {"2024-04-27", CalendarFeatureKind::MonthEnd, 0, 0.0},
      {"2024-02-29", CalendarFeatureKind::MonthEnd, 0, 1.0},
      {"2024-02-26", CalendarFeatureKind::MonthEnd, 0, 0.0},
      {"2024-01-07", CalendarFeatureKind::DayOfWeek, 0, 6.0},
      {"2024-01-08", CalendarFeatureKind::DayOfWeek, 0, 0.0},
      {"2024-01-15", CalendarFeatureKind::MonthSin, 0, 0.0},
      {"2024-01-15", CalendarFeatureKind::MonthCos, 0, 1.0},
      {"2024-03-10", CalendarFeatureKind::Month, 0, 3.0},
      {"2024-03-10", CalendarFeatureKind::Day, 0, 10.0},
      {"2024-03-03", CalendarFeatureKind::MonthStart, 0, 1.0},
      {"2024-03-04", CalendarFeatureKind::MonthStart, 0, 0.0},
      {"2024-03-16", CalendarFeatureKind::MonthMiddle, 0, 1.0},
      {"2024-03-17", CalendarFeatureKind::MonthMiddle, 0, 0.0},
      {"2024-12-31", CalendarFeatureKind::DayOfYear, 0, 366.0},
      {"2023-12-31", CalendarFeatureKind::DayOfYear, 0, 365.0},
      {"2024-01-03", CalendarFeatureKind::ElapsedIndex, 12, 12.0},
      {"2024-01-03", CalendarFeature::elapsed_phase(7), 12, 5.0},
      {"2024-01-03", CalendarFeatureKind::DayOfWeekSin, 0, std::sin((2.0 * 6.283185307179586) / 7.0)},
      {"2024-01-03", CalendarFeatureKind::DaySin, 0, std::sin((2.0 * 6.283185307179586) / 31.0)},
      {"9999-12-31", CalendarFeatureKind::MonthEnd, 0, 1.0},
      {"0000-01-01", CalendarFeatureKind::DayOfWeek, 0, 5.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calendar_feature_value(c.feature, ts(std::string(c.date) + " 13:45:00"), c.elapsed), c.value) << c.date;
  }
}

TEST(LagFeatureRowsTest, CovariateAlignmentAtTrainingAndPrediction) {
  const LagFeatureBuilder builder = layout([](auto& c) {
    c.lags = {1};
    c.calendar_features = {CalendarFeatureKind::DayOfWeek};
    c.covariate_features = {"price"};
    c.covariate_indicator_values = {{"promo", {1.0}}};
    c.covariate_calendar_interactions = true;
  });
  // Row 2 lacks price and takes row 1's; every training row reads its own row's covariates.
  const std::vector<Covariates> covariates = {{{"price", 1.0}, {"promo", 0.0}},
                                              {{"price", 2.0}, {"promo", 1.0000000000001}},
                                              {{"promo", 1.0}},
                                              {{"price", 4.0}, {"promo", 0.0}}};
  const ForecastFrame frame = frame_of(series_rows({2.0, 5.0, 3.0, 8.0}, covariates));
  const auto rows = training(builder, frame);
  // lag, day of week, price, promo==1, price x dow, promo x dow.
  EXPECT_EQ(rows.at(1).first, (std::vector<double>{2.0, 1.0, 2.0, 1.0, 2.0, 1.0}));
  EXPECT_EQ(rows.at(2).first, (std::vector<double>{5.0, 2.0, 2.0, 1.0, 4.0, 2.0}));
  EXPECT_EQ(rows.at(3).first, (std::vector<double>{3.0, 3.0, 4.0, 0.0, 12.0, 0.0}));

  // The step after the history reads the last row's covariates, or the known-future ones only.
  const auto history = frame.series_rows("a");
  EXPECT_EQ(lag_feature_row_at(builder, "a", history, day(4)), (std::vector<double>{8.0, 4.0, 4.0, 0.0, 16.0, 0.0}));
  const Covariates known{{"price", 7.0}, {"promo", 1.0}};
  EXPECT_EQ(lag_feature_row_at(builder, "a", history, day(4), &known),
            (std::vector<double>{8.0, 4.0, 7.0, 1.0, 28.0, 4.0}));
  const Covariates without_price{{"promo", 1.0}};
  EXPECT_EQ(invalid_input_message([&] { lag_feature_row_at(builder, "a", history, day(4), &without_price); }),
            "missing covariate price for series a");

  // Absent from the first row (reached only by a recipe that needs no history), or from a row and
  // the row before it.
  std::vector<Covariates> gaps = covariates;
  gaps[0] = {{"promo", 0.0}};
  EXPECT_EQ(invalid_input_message([&] { build_lag_training_rows(builder, frame_of(series_rows({2, 5, 3, 8}, gaps))); }),
            "<no error>");
  const LagFeatureBuilder no_history = layout([](auto& c) { c.covariate_features = {"price"}; });
  EXPECT_EQ(
      invalid_input_message([&] { build_lag_training_rows(no_history, frame_of(series_rows({2, 5, 3, 8}, gaps))); }),
      "missing covariate price for series a");
  gaps = covariates;
  gaps[1] = {{"promo", 0.0}};
  EXPECT_EQ(invalid_input_message([&] { build_lag_training_rows(builder, frame_of(series_rows({2, 5, 3, 8}, gaps))); }),
            "missing covariate price for series a");
  gaps = covariates;
  gaps[3] = {{"price", 1.0}, {"promo", std::numeric_limits<double>::quiet_NaN()}};
  EXPECT_EQ(invalid_input_message([&] { build_lag_training_rows(builder, frame_of(series_rows({2, 5, 3, 8}, gaps))); }),
            "covariate promo for series a is not finite");
}

TEST(LagFeatureRowsTest, NonFiniteValuesNameTheirGroup) {
  const std::vector<double> huge = {1e308, 1.5e308, 1.7e308, -1.7e308, 1.0};
  const ForecastFrame frame = frame_of(series_rows(huge));
  const std::vector<std::pair<std::function<void(LagFeatureConfig&)>, std::string>> cases = {
      {[](auto& c) { c.rolling_mean_windows = {2}; }, "rolling mean for series a is not finite"},
      {[](auto& c) { c.partial_rolling_mean_windows = {2}; }, "partial rolling mean for series a is not finite"},
      {[](auto& c) { c.rolling_std_windows = {3}; }, "rolling standard deviation for series a is not finite"},
      {[](auto& c) { c.difference_lags = {1}; c.lags = {1}; }, "lag delta for series a is not finite"},
      {[](auto& c) { c.rolling_trend_windows = {2}; }, "rolling trend for series a is not finite"},
      // A later group's requirement does not hide an earlier group's failure.
      {[](auto& c) { c.rolling_mean_windows = {2}; c.rolling_trend_windows = {5}; },
       "rolling mean for series a is not finite"},
  };
  for (const auto& [edit, message] : cases) {
    EXPECT_EQ(invalid_input_message([&] { build_lag_training_rows(layout(edit), frame); }), message) << message;
  }
  // A lag is copied as it is, and a failed requirement ends the row before later groups.
  EXPECT_EQ(invalid_input_message([&] {
              build_lag_training_rows(layout([](auto& c) { c.lags = {5}; c.rolling_mean_windows = {2}; }), frame);
            }),
            "<no error>");
}

TEST(LagFeatureRowsTest, RowAtATimestamp) {
  const LagFeatureBuilder lag1 = layout([](auto& c) { c.lags = {1}; });
  const LagFeatureBuilder calendar = layout([](auto& c) { c.calendar_features = {CalendarFeatureKind::ElapsedIndex}; });
  const std::vector<ForecastRow> rows = series_rows(kY);
  EXPECT_EQ(invalid_input_message([&] { lag_feature_row_at(lag1, "a", rows, day(-3)); }),
            "series a does not have enough prior history for lag features");
  EXPECT_EQ(lag_feature_row_at(calendar, "a", rows, day(-3)), std::vector<double>{0.0});
  // Rows at or after the timestamp are ignored.
  EXPECT_EQ(lag_feature_row_at(lag1, "a", rows, day(3)), std::vector<double>{3.0});
  EXPECT_EQ(lag_feature_row_at(calendar, "a", rows, day(3)), std::vector<double>{3.0});

  std::vector<ForecastRow> repeated = rows;
  repeated[2].timestamp = repeated[1].timestamp;
  std::vector<ForecastRow> mixed = rows;
  mixed[4].series_id = "b";
  const std::vector<std::pair<std::vector<ForecastRow>, std::string>> cases = {
      {{}, "series a has no history for lag features"},
      {mixed, "history for series a contains another series"},
      {repeated, "history for series a must be strictly sorted by timestamp"},
  };
  for (const auto& [history, message] : cases) {
    EXPECT_EQ(invalid_input_message([&] { lag_feature_row_at(lag1, "a", history, day(10)); }), message);
  }
}

TEST(LagFeatureRowsTest, TrainingRowsAreTheRowsThatFollowEachPrefix) {
  // With every covariate present, the training row of position p is the row after the first p rows
  // with row p as the known-future row.
  const LagFeatureBuilder builder = layout([](auto& c) {
    c.lags = {1, 2};
    c.rolling_mean_windows = {2};
    c.partial_rolling_mean_windows = {4};
    c.rolling_std_windows = {3};
    c.rolling_min_windows = {2};
    c.rolling_max_windows = {2};
    c.ewm_alpha_percents = {20, 90};
    c.difference_lags = {1};
    c.rolling_trend_windows = {3};
    c.calendar_features = {CalendarFeatureKind::DayOfWeekCos, CalendarFeatureKind::MonthEnd,
                           CalendarFeature::elapsed_phase(4)};
    c.covariate_features = {"price"};
    c.covariate_calendar_interactions = true;
  });
  std::vector<double> y;
  std::vector<Covariates> covariates;
  for (int i = 0; i < 30; ++i) {
    y.push_back(std::round(10.0 * std::sin(0.7 * i)) + i);
    covariates.push_back({{"price", 0.5 * i}});
  }
  const ForecastFrame frame = frame_of(series_rows(y, covariates));
  const auto history = frame.series_rows("a");
  const auto rows = training(builder, frame);
  EXPECT_EQ(rows.size(), 27u);
  for (const auto& [p, row] : rows) {
    const auto expected = build_next_lag_features(builder, "a", history.first(p), history[p].timestamp, &history[p]);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(row.first, *expected) << p;
  }
  EXPECT_FALSE(build_next_lag_features(builder, "a", history.first(2), history[2].timestamp).has_value());
}

}  // namespace
}  // namespace vantrel::forecasting
