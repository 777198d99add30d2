#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/local/forecasters/forecaster_test_support.hpp"
#include "vantrel/forecasting/local/forecasters/baseline_forecasters.hpp"
#include "vantrel/json/codec.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::means_of;
using testing::series_frame;
using testing::ts;
using testing::kNaN;

TEST(BaselineForecastersTest, NaiveForecastsAfterTrailingMissingRows) {
  NaiveForecaster naive;
  naive.fit(series_frame({{"a", {1, 2, kNaN}}}, testing::irregular()));
  const ForecastResult result = naive.predict(2);
  ASSERT_EQ(result.predictions().size(), 2u);
  EXPECT_EQ(result.predictions()[0].timestamp, ts("2024-01-04"));
  EXPECT_EQ(result.predictions()[0].model, "naive");
  EXPECT_EQ(means_of(result, "a"), (std::vector<double>{2, 2}));
  // Observed rows to 2024-01-03, missing on the 4th and 5th: the first forecast is the 6th.
  naive.fit(series_frame({{"a", {1, 2, 3, kNaN, kNaN}}}));
  EXPECT_EQ(naive.predict(1).predictions()[0].timestamp, ts("2024-01-06"));
}

TEST(BaselineForecastersTest, SeasonalAndWindowMeans) {
  SeasonalNaiveForecaster seasonal(3);
  seasonal.fit(series_frame({{"a", {1, 2, 3, 4, 5, 6, 7}}}));
  EXPECT_EQ(means_of(seasonal.predict(5), "a"), (std::vector<double>{5, 6, 7, 5, 6}));

  SeasonalNaiveForecaster four(4);
  four.fit(series_frame({{"a", {1, 2, 3, 4}}}));
  EXPECT_EQ(means_of(four.predict(5), "a"), (std::vector<double>{1, 2, 3, 4, 1}));

  WindowAverageForecaster window(3);
  window.fit(series_frame({{"a", {1, 2, 3, 4}}}));
  EXPECT_EQ(means_of(window.predict(2), "a"), (std::vector<double>{3, 3}));

  SeasonalWindowAverageForecaster seasonal_window(2, 2);
  seasonal_window.fit(series_frame({{"a", {1, 2, 3, 4, 5, 6}}}));
  EXPECT_EQ(means_of(seasonal_window.predict(4), "a"), (std::vector<double>{4, 5, 4, 5}));
}

TEST(BaselineForecastersTest, FitMessages) {
  const ForecastFrame three = series_frame({{"s1", {1, 2, 3}}});
  const ForecastFrame four = series_frame({{"s1", {1, 2, 3, 4}}});
  const ForecastFrame gap = series_frame({{"s1", {1, 2, kNaN, 4, 5, 6, 7, 8}}});
  const ForecastFrame irregular = series_frame({{"s1", {1, 2, 3, 4}}}, testing::irregular());
  struct Case {
    const char* name;
    std::function<void()> fit;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"season too long", [&] { SeasonalNaiveForecaster(4).fit(three); },
       "series s1 has 3 rows; seasonal_naive requires at least 4 rows for one complete requested season"},
      {"season exact", [&] { SeasonalNaiveForecaster(4).fit(four); }, "<no error>"},
      {"window too long", [&] { WindowAverageForecaster(5).fit(four); },
       "series s1 has 4 rows; window_average requires at least 5 rows for the requested averaging window"},
      {"seasonal missing", [&] { SeasonalNaiveForecaster(2).fit(gap); },
       "seasonal_naive requires observed finite targets; drop missing target rows or use a model that supports "
       "allow_missing_targets"},
      {"seasonal irregular", [&] { SeasonalNaiveForecaster(2).fit(irregular); },
       "seasonal_naive requires a regular ForecastFrame; use a regularized frame or a model that supports irregular "
       "history"},
      {"naive irregular", [&] { NaiveForecaster().fit(irregular); }, "<no error>"},
      {"window drops missing", [&] { WindowAverageForecaster(7).fit(gap); }, "<no error>"},
      {"seasonal window overflow", [&] { SeasonalWindowAverageForecaster(std::uint64_t{1} << 32, std::uint64_t{1} << 32).fit(four); },
       "seasonal window history requirement overflowed the unsigned 64-bit range"},
      {"seasonal window short", [&] { SeasonalWindowAverageForecaster(2, 3).fit(four); },
       "series s1 has 4 rows; seasonal_window_average requires at least 6 rows for the requested number of complete "
       "seasonal windows"},
      {"season zero", [] { SeasonalNaiveForecaster(0); }, "season_length must be positive"},
      {"window zero", [] { WindowAverageForecaster(0); }, "window_size must be positive"},
      {"seasonal window zero season", [] { SeasonalWindowAverageForecaster(0, 0); }, "season_length must be positive"},
      {"seasonal window zero count", [] { SeasonalWindowAverageForecaster(2, 0); }, "seasonal window_count must be positive"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_input_message(c.fit), c.message) << c.name;
}

TEST(BaselineForecastersTest, PredictMessagesAndFailedRefits) {
  NaiveForecaster naive;
  EXPECT_EQ(invalid_input_message([&] { naive.predict(0); }), "forecast horizon must be positive");
  EXPECT_EQ(invalid_input_message([&] { naive.predict(3); }), "forecaster must be fitted before predict");
  SeasonalNaiveForecaster seasonal(2);
  seasonal.fit(series_frame({{"a", {1, 2, 3}}}));
  EXPECT_EQ(invalid_input_message([&] { seasonal.fit(series_frame({{"a", {1}}})); }),
            "series a has 1 rows; seasonal_naive requires at least 2 rows for one complete requested season");
  EXPECT_EQ(means_of(seasonal.predict(2), "a"), (std::vector<double>{2, 3}));
  // A saved state whose history lost its season is refused when predicting, not read past its end.
  SeasonalNaiveForecasterRecord record = seasonal.record();
  record.season_length = 5;
  EXPECT_EQ(invalid_input_message([&] { SeasonalNaiveForecaster(record).predict(1); }),
            "series a has 3 rows; seasonal_naive requires at least 5 rows for one complete requested season");
}

TEST(BaselineForecastersTest, Metadata) {
  EXPECT_EQ(json::to_string(NaiveForecaster().metadata_json()), R"({"model":"naive"})");
  EXPECT_EQ(json::to_string(SeasonalNaiveForecaster(7).metadata_json()), R"({"model":"seasonal_naive","season_length":7})");
  EXPECT_EQ(json::to_string(WindowAverageForecaster(7).metadata_json()), R"({"model":"window_average","window_size":7})");
  EXPECT_EQ(json::to_string(SeasonalWindowAverageForecaster(7, 2).metadata_json()),
            R"({"model":"seasonal_window_average","season_length":7,"window_count":2})");
}

}  // namespace
}  // namespace vantrel::forecasting
