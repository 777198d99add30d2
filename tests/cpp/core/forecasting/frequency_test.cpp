#include "vantrel/forecasting/frequency.hpp"

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::text_of;
using testing::ts;

TEST(ForecastFrequencyTest, Texts) {
  const std::pair<const char*, ForecastFrequency> accepted[] = {
      {"H", ForecastFrequency::Hourly}, {"h", ForecastFrequency::Hourly}, {"hour", ForecastFrequency::Hourly},
      {"hourly", ForecastFrequency::Hourly}, {"D", ForecastFrequency::Daily}, {"d", ForecastFrequency::Daily},
      {"day", ForecastFrequency::Daily}, {"daily", ForecastFrequency::Daily}, {"W", ForecastFrequency::Weekly},
      {"w", ForecastFrequency::Weekly}, {"week", ForecastFrequency::Weekly}, {"weekly", ForecastFrequency::Weekly}};
  for (const auto& [text, frequency] : accepted) EXPECT_EQ(parse_forecast_frequency(text), frequency) << text;

  const std::pair<const char*, const char*> refused[] = {
      {"Hourly", "unsupported forecast frequency \"Hourly\"; expected H, D, or W"},
      {"", "unsupported forecast frequency \"\"; expected H, D, or W"},
      {"M", "unsupported forecast frequency \"M\"; expected H, D, or W"},
      {" daily", "unsupported forecast frequency \" daily\"; expected H, D, or W"},
  };
  for (const auto& [text, message] : refused) {
    EXPECT_EQ(invalid_input_message([&] { parse_forecast_frequency(text); }), message);
  }
  EXPECT_EQ(forecast_frequency_name(ForecastFrequency::Hourly), "hourly");
  EXPECT_EQ(forecast_frequency_name(ForecastFrequency::Weekly), "weekly");
  EXPECT_EQ(forecast_frequency_step_seconds(ForecastFrequency::Daily), 86400);
}

TEST(ForecastFrequencyTest, SteppingIsElapsedTimeAcrossMonthEndsAndLeapDays) {
  struct Case {
    const char* from;
    ForecastFrequency frequency;
    std::uint64_t n;
    const char* to;
  };
  const Case cases[] = {
      {"2024-03-09 12:00:00", ForecastFrequency::Daily, 0, "2024-03-09T12:00:00"},
      {"2024-03-09 12:00:00", ForecastFrequency::Daily, 1, "2024-03-10T12:00:00"},
      {"2024-03-09 12:00:00", ForecastFrequency::Daily, 2, "2024-03-11T12:00:00"},
      {"2024-01-31", ForecastFrequency::Daily, 1, "2024-02-01T00:00:00"},
      {"2024-02-28", ForecastFrequency::Daily, 1, "2024-02-29T00:00:00"},
      {"2024-02-28", ForecastFrequency::Daily, 2, "2024-03-01T00:00:00"},
      {"2023-02-28", ForecastFrequency::Daily, 1, "2023-03-01T00:00:00"},
      {"2023-12-31 23:00", ForecastFrequency::Hourly, 1, "2024-01-01T00:00:00"},
      {"2024-03-01 23:00", ForecastFrequency::Hourly, 1, "2024-03-02T00:00:00"},
      {"2024-03-09 12:00", ForecastFrequency::Weekly, 2, "2024-03-23T12:00:00"},
      {"2024-02-26", ForecastFrequency::Weekly, 1, "2024-03-04T00:00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(advance_timestamp_by_frequency(ts(c.from), c.frequency, c.n)), c.to) << c.from << " + " << c.n;
  }
}

TEST(ForecastFrequencyTest, HorizonLimitAndRange) {
  const ForecastTimestamp start = ts("2024-01-01");
  EXPECT_EQ(invalid_input_message([&] { advance_timestamp_by_frequency(start, ForecastFrequency::Hourly, 2147483648ULL); }),
            "forecast horizon is too large");
  // The largest count passes the horizon check; only the range stops it.
  EXPECT_EQ(invalid_input_message([&] { advance_timestamp_by_frequency(start, ForecastFrequency::Daily, 2147483647ULL); }),
            "forecast timestamp overflow");
  EXPECT_EQ(invalid_input_message(
                [] { advance_timestamp_by_frequency(ts("9999-12-31 23:00"), ForecastFrequency::Hourly, 1); }),
            "forecast timestamp overflow");
  EXPECT_EQ(text_of(advance_timestamp_by_frequency(ts("9999-12-31 22:00"), ForecastFrequency::Hourly, 1)),
            "9999-12-31T23:00:00");
}

}  // namespace
}  // namespace vantrel::forecasting
