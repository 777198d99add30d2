#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "vantrel/forecasting/gating/reference_candidates.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::kNaN;

TEST(ReferenceCandidatesTest, TrendModes) {
  struct Case {
    std::vector<double> x;
    std::uint64_t step, season;
    std::string mode;
    double expected;
  };
  const std::vector<Case> cases = {
      {{1, 2, 4}, 2, 7, "drift", 7.0},
      {{1, 2, 4}, 2, 7, "half_drift", 5.5},
      {{1, 2, 4}, 2, 7, "seasonal_drift", 7.0},
      {{10, 20, 30, 40}, 1, 2, "seasonal_drift", 40.0},
      {{10, 20, 30, 40}, 1, 2, "seasonal_cycle_drift_050", 35.0},
      {{10, 20, 30, 40}, 1, 2, "seasonal_cycle_drift_1e2", 40.0},
      {{5}, 3, 2, "no such mode", 5.0},
      {{10, 20, 30}, 1, 2, "seasonal_cycle_drift_abc", 30.0},  // n < 2m: the suffix is not read
      {{10, 20, 30}, 1, 1, "seasonal_cycle_drift_050", 30.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(forecast_trend_candidate(c.x, c.step, c.season, c.mode), c.expected) << c.mode;

  const std::vector<double> two = {1, 2};
  const std::vector<double> four = {10, 20, 30, 40};
  struct Bad {
    std::vector<double> x;
    std::uint64_t step, season;
    std::string mode, message;
  };
  const std::vector<Bad> bad = {
      {{}, 1, 1, "drift", "trend candidate requires non-empty history"},
      {two, 0, 1, "drift", "trend candidate step must be positive"},
      {two, 1, 0, "drift", "trend candidate season_length must be positive"},
      {{1, kNaN}, 1, 1, "drift", "trend candidate history values must be finite"},
      {two, 1, 1, "nope", "unsupported trend candidate mode 'nope'"},
      {four, 1, 2, "seasonal_cycle_drift_abc", "unsupported trend candidate mode 'seasonal_cycle_drift_abc'"},
      {four, 1, 2, "seasonal_cycle_drift_", "unsupported trend candidate mode 'seasonal_cycle_drift_'"},
      {{1, 1e308}, 10, 1, "drift", "trend candidate forecast must be finite"},
  };
  for (const Bad& c : bad) {
    EXPECT_EQ(invalid_input_message([&] { forecast_trend_candidate(c.x, c.step, c.season, c.mode); }), c.message);
  }
}

TEST(ReferenceCandidatesTest, SeasonalNaive) {
  const std::vector<double> x = {1, 2, 3, 4, 5};
  EXPECT_EQ(forecast_seasonal_naive_candidate(x, 3), 3.0);
  EXPECT_EQ(forecast_seasonal_naive_candidate(x, 9), 5.0);
  EXPECT_EQ(forecast_seasonal_naive_candidate(std::vector<double>{kNaN, 2, 3}, 2), 2.0);
  EXPECT_EQ(invalid_input_message([] { forecast_seasonal_naive_candidate(std::vector<double>{}, 1); }),
            "seasonal naive candidate requires non-empty history");
  EXPECT_EQ(invalid_input_message([&] { forecast_seasonal_naive_candidate(x, 0); }),
            "seasonal naive candidate season_length must be positive");
  EXPECT_EQ(invalid_input_message([] { forecast_seasonal_naive_candidate(std::vector<double>{kNaN, 2}, 2); }),
            "seasonal naive candidate forecast must be finite");
}

TEST(ReferenceCandidatesTest, CalendarProfile) {
  const std::vector<double> x = {10, 20, 30};
  const std::vector<std::uint32_t> days = {1, 2, 1};
  EXPECT_EQ(forecast_calendar_profile_candidate(x, days, 1, "day_of_month", std::nullopt), 20.0);
  EXPECT_EQ(forecast_calendar_profile_candidate(x, days, 5, "day_of_month", std::nullopt), 30.0);
  const std::vector<double> four = {1, 2, 3, 4};
  const std::vector<std::uint32_t> four_days = {1, 1, 1, 1};
  EXPECT_EQ(forecast_calendar_profile_candidate(four, four_days, 1, "elapsed_phase", 2), 2.0);
  EXPECT_EQ(forecast_calendar_profile_candidate(four, four_days, 1, "elapsed_phase", 5), 4.0);
  const std::vector<double> eight = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<std::uint32_t> eight_days(8, 3);
  EXPECT_EQ(forecast_calendar_profile_candidate(eight, eight_days, 9, "day_of_month", std::nullopt), 2.0);

  struct Bad {
    std::vector<double> x;
    std::vector<std::uint32_t> days;
    std::string mode;
    std::optional<std::uint64_t> period;
    std::string message;
  };
  const std::vector<Bad> bad = {
      {{}, {}, "day_of_month", std::nullopt, "calendar profile candidate requires non-empty history"},
      {{1, 2}, {1}, "day_of_month", std::nullopt, "calendar profile candidate history values and day indexes must align"},
      {{1, kNaN}, {1, 1}, "day_of_month", std::nullopt, "calendar profile candidate history values must be finite"},
      {{1, 2}, {1, 1}, "elapsed_phase", std::nullopt, "elapsed phase calendar profile requires a phase period"},
      {{1, 2}, {1, 1}, "elapsed_phase", 1, "elapsed phase calendar profile period must be at least 2"},
      {{1, 2}, {1, 1}, "weekly", std::nullopt, "unsupported calendar profile candidate mode 'weekly'"},
      {{1.5e308, 1.5e308}, {1, 1}, "day_of_month", std::nullopt, "calendar profile candidate forecast must be finite"},
  };
  for (const Bad& c : bad) {
    EXPECT_EQ(invalid_input_message([&] { forecast_calendar_profile_candidate(c.x, c.days, 1, c.mode, c.period); }),
              c.message);
  }
}

}  // namespace
}  // namespace vantrel::forecasting
