#include "vantrel/forecasting/timestamp.hpp"

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::text_of;

TEST(ForecastTimestampTest, EveryAcceptedInputForm) {
  struct Case {
    const char* input;
    const char* written;
  };
  const Case cases[] = {
      {"2024-03-01 12:30:45", "2024-03-01T12:30:45"},
      {"2024-03-01T12:30:45", "2024-03-01T12:30:45"},
      {"2024-03-01 12:30", "2024-03-01T12:30:00"},
      {"2024-03-01T12:30", "2024-03-01T12:30:00"},
      {"2024-03-01", "2024-03-01T00:00:00"},
      {"  2024-03-01 \t", "2024-03-01T00:00:00"},
      {"\xe3\x80\x80" "2024-03-01\xc2\xa0", "2024-03-01T00:00:00"},  // ideographic and no-break spaces
      {"2024-2-9 7:05:03", "2024-02-09T07:05:03"},
      {"2024-02-29", "2024-02-29T00:00:00"},
      // With an offset: converted to UTC with the offset dropped.
      {"2024-01-01T10:00:00+02:00", "2024-01-01T08:00:00"},
      {"2024-01-01T00:00:00-00:30", "2024-01-01T00:30:00"},
      {"2024-01-05T07:30:00.5Z", "2024-01-05T07:30:00.500"},
      {"2024-01-05 07:30:00.123456789z", "2024-01-05T07:30:00.123456789"},
      {"2024-01-01T00:30:00+01:00", "2023-12-31T23:30:00"},
      {"2024-01-01t10:00Z", "2024-01-01T10:00:00"},
      {"2024-01-01T10:00:00+00:00", "2024-01-01T10:00:00"},
      // Fractions with or without an offset: what the written form carries is read back.
      {"2024-01-05T07:30:00.5", "2024-01-05T07:30:00.500"},
      {"2024-01-05 07:30:00.000250", "2024-01-05T07:30:00.000250"},
      {"2024-01-05T07:30:00.000000007", "2024-01-05T07:30:00.000000007"},
      {"9999-12-31T23:59:59.999999999", "9999-12-31T23:59:59.999999999"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(parse_forecast_timestamp(c.input)), c.written) << c.input;
  }
}

TEST(ForecastTimestampTest, RefusedInputs) {
  struct Case {
    const char* input;
    const char* message;
  };
  const Case cases[] = {
      {"", "forecast timestamp must not be empty"},
      {" \n ", "forecast timestamp must not be empty"},
      {" x ", "forecast timestamp \" x \" is not parseable"},
      // A finer fraction than the nanosecond is refused, never cut.
      {"2024-01-05T07:30:00.1234567891", "forecast timestamp \"2024-01-05T07:30:00.1234567891\" is not parseable"},
      {"2024-01-05T07:30:00.", "forecast timestamp \"2024-01-05T07:30:00.\" is not parseable"},
      {"2024-01-05T07:30.5", "forecast timestamp \"2024-01-05T07:30.5\" is not parseable"},
      {"2024-01-05T07", "forecast timestamp \"2024-01-05T07\" is not parseable"},
      {"2024-01-05Z", "forecast timestamp \"2024-01-05Z\" is not parseable"},
      {"2024-01-05 T07:30:00", "forecast timestamp \"2024-01-05 T07:30:00\" is not parseable"},
      {"24-01-05", "forecast timestamp \"24-01-05\" is not parseable"},
      {"+10000-01-01", "forecast timestamp \"+10000-01-01\" is not parseable"},
      {"9999-12-31T23:30:00-01:00", "forecast timestamp \"9999-12-31T23:30:00-01:00\" is not parseable"},
      {"2023-02-29", "forecast timestamp \"2023-02-29\" is not parseable"},
      {"2024-13-01", "forecast timestamp \"2024-13-01\" is not parseable"},
      {"2024-01-01 24:00", "forecast timestamp \"2024-01-01 24:00\" is not parseable"},
      {"2024-01-01T10:00:00+2:00", "forecast timestamp \"2024-01-01T10:00:00+2:00\" is not parseable"},
      {"a\"b\\c\td", "forecast timestamp \"a\\\"b\\\\c\\td\" is not parseable"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { parse_forecast_timestamp(c.input); }), c.message) << c.input;
  }
}

TEST(ForecastTimestampTest, WrittenAndMessageForms) {
  const ForecastTimestamp midnight = *ForecastTimestamp::from_civil(2024, 3, 1);
  EXPECT_EQ(format_forecast_timestamp(midnight), "2024-03-01T00:00:00");
  struct Case {
    std::uint32_t nanos;
    const char* written;
  };
  const Case cases[] = {{250'000'000, "2024-03-01T12:30:00.250"},
                        {1'000, "2024-03-01T12:30:00.000001"},
                        {1, "2024-03-01T12:30:00.000000001"},
                        {120'000, "2024-03-01T12:30:00.000120"}};
  for (const Case& c : cases) {
    const ForecastTimestamp t = *ForecastTimestamp::from_civil(2024, 3, 1, 12, 30, 0, c.nanos);
    EXPECT_EQ(format_forecast_timestamp(t), c.written);
  }
  EXPECT_EQ(forecast_timestamp_message_text(*ForecastTimestamp::from_civil(2024, 3, 1, 12, 30, 0, 250'000'000)),
            "2024-03-01 12:30:00.250");
  EXPECT_EQ(format_forecast_timestamp(ForecastTimestamp::min()), "0000-01-01T00:00:00");
  EXPECT_EQ(format_forecast_timestamp(ForecastTimestamp::max()), "9999-12-31T23:59:59.999999999");
  // Every written form, fractional ones included, reads back to the same timestamp.
  EXPECT_EQ(parse_forecast_timestamp(format_forecast_timestamp(midnight)), midnight);
  for (const Case& c : cases) {
    const ForecastTimestamp t = *ForecastTimestamp::from_civil(2024, 3, 1, 12, 30, 0, c.nanos);
    EXPECT_EQ(parse_forecast_timestamp(format_forecast_timestamp(t)), t) << c.written;
    EXPECT_EQ(parse_forecast_timestamp(forecast_timestamp_message_text(t)), t) << c.written;
  }
  for (const ForecastTimestamp t : {ForecastTimestamp::min(), ForecastTimestamp::max()}) {
    EXPECT_EQ(parse_forecast_timestamp(format_forecast_timestamp(t)), t);
  }
}

TEST(ForecastTimestampTest, DifferencesAsMessagesShowThem) {
  const ForecastTimestamp a = *ForecastTimestamp::from_civil(2024, 1, 1);
  const ForecastTimestamp b = *ForecastTimestamp::from_civil(2024, 1, 3);
  EXPECT_EQ(format_time_delta(timestamp_difference(b, a)), "TimeDelta { secs: 172800, nanos: 0 }");
  const ForecastTimestamp half = *ForecastTimestamp::from_civil(2024, 1, 1, 0, 0, 0, 500'000'000);
  EXPECT_EQ(format_time_delta(timestamp_difference(a, half)), "TimeDelta { secs: -1, nanos: 500000000 }");
  EXPECT_EQ(format_time_delta(timestamp_difference(half, a)), "TimeDelta { secs: 0, nanos: 500000000 }");
}

}  // namespace
}  // namespace vantrel::forecasting
