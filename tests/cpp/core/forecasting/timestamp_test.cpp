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
      // RFC 3339: converted to UTC with the offset dropped; fractions only come this way.
      {"2024-01-01T10:00:00+02:00", "2024-01-01T08:00:00"},
      {"2024-01-01T00:00:00-00:30", "2024-01-01T00:30:00"},
      {"2024-01-05T07:30:00.5Z", "2024-01-05T07:30:00.500"},
      {"2024-01-05 07:30:00.123456789z", "2024-01-05T07:30:00.123456789"},
      {"2024-01-01T00:30:00+01:00", "2023-12-31T23:30:00"},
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
      {"2024-01-05T07:30:00.5", "forecast timestamp \"2024-01-05T07:30:00.5\" is not parseable"},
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
  // A whole-second timestamp reads back from its written form; a fractional one does not.
  EXPECT_EQ(parse_forecast_timestamp(format_forecast_timestamp(midnight)), midnight);
  EXPECT_NE(invalid_input_message([] { parse_forecast_timestamp("2024-03-01T12:30:00.250"); }), "<no error>");
}

TEST(ForecastTimestampTest, StrictReaderOfTheWrittenForm) {
  struct Case {
    const char* input;
    const char* written;  // nullptr: refused with `error`
    const char* error;
  };
  const Case cases[] = {
      {"2024-03-01T00:00:00", "2024-03-01T00:00:00", ""},
      {"2024-03-01T12:30:00.123456789", "2024-03-01T12:30:00.123456789", ""},
      {"2024-03-01T12:30:00.5", "2024-03-01T12:30:00.500", ""},
      {"2024 -03 -01 T12 :30 :00 ", "2024-03-01T12:30:00", ""},
      {"2024-03-01 00:00:00", nullptr, "input contains invalid characters"},
      {"2024-03-01T00:00", nullptr, "premature end of input"},
      {"2024-03-01", nullptr, "premature end of input"},
      {"2024-03-01T00:00:00Z", nullptr, "trailing input"},
      {"2024-03-01T00:00:00+01:00", nullptr, "trailing input"},
      {"2024-02-30T00:00:00", nullptr, "input is out of range"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto read = read_strict_forecast_timestamp(c.input, error);
    if (c.written) {
      ASSERT_TRUE(read.has_value()) << c.input << ": " << error;
      EXPECT_EQ(format_forecast_timestamp(*read), c.written);
    } else {
      EXPECT_FALSE(read.has_value()) << c.input;
      EXPECT_EQ(error, c.error) << c.input;
    }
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
