#pragma once

// Forecast timestamps: calendar date-times without zone or offset (proleptic Gregorian, years 0000
// to 9999) to the nanosecond, and their text forms:
//  - one reading of every text handed in (caller lists, frame rows, JSON records, time indexes),
//    read_forecast_timestamp, so a text means the same wherever it is given;
//  - one written form, "2024-03-01T12:30:00.250" (format_forecast_timestamp), which every entry
//    point reads back: nothing is dropped on output, and a finer fraction than the nanosecond is
//    refused on input;
//  - the message form, the written form with a blank in place of the T.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::forecasting {

struct ForecastTimestamp {
  // Seconds since 1970-01-01T00:00:00 on the zone-less time line (a day is always 86400 seconds).
  std::int64_t seconds = 0;
  // Fraction of the second, 0 to 999,999,999.
  std::uint32_t nanos = 0;

  friend constexpr auto operator<=>(const ForecastTimestamp&, const ForecastTimestamp&) = default;

  // The timestamp of the given civil fields, or nothing when a field is out of its range (month 1-12,
  // a day the month has, hour 0-23, minute and second 0-59, nanos below 10^9, year 0-9999).
  static std::optional<ForecastTimestamp> from_civil(int year, unsigned month, unsigned day, unsigned hour = 0,
                                                     unsigned minute = 0, unsigned second = 0,
                                                     std::uint32_t nanos = 0);
  // The earliest and the latest representable timestamps.
  static ForecastTimestamp min() noexcept;
  static ForecastTimestamp max() noexcept;
};

// A signed duration: whole seconds (rounded toward minus infinity) and a nanosecond part 0..999,999,999.
struct TimeDelta {
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;
  friend constexpr bool operator==(const TimeDelta&, const TimeDelta&) = default;
};

// later - earlier.
TimeDelta timestamp_difference(ForecastTimestamp later, ForecastTimestamp earlier) noexcept;

// The duration as messages show it: "TimeDelta { secs: S, nanos: N }".
std::string format_time_delta(TimeDelta delta);

// Text trimmed of Unicode white space, then: a date "%Y-%m-%d" (one or two digits for month and
// day), optionally followed by "T", "t" or a blank and a time "%H:%M", "%H:%M:%S" or "%H:%M:%S" with
// a fraction of one to nine digits, optionally followed by an offset ("Z", "z", +hh:mm or -hh:mm) by
// which the instant is converted to UTC and the offset dropped. Nothing when the text is not such a
// timestamp or lies outside the years 0000 to 9999.
std::optional<ForecastTimestamp> read_forecast_timestamp(std::string_view text);

// read_forecast_timestamp, or core::ModelError: "forecast timestamp must not be empty" for an empty
// or blank text, else forecast_timestamp_refusal(text).
ForecastTimestamp parse_forecast_timestamp(std::string_view text);

// "forecast timestamp {} is not parseable", the text as received, debug-quoted.
std::string forecast_timestamp_refusal(std::string_view text);

// "%Y-%m-%dT%H:%M:%S" followed, when the fraction is not zero, by a point and 3, 6 or 9 digits (the
// fewest that show it exactly).
std::string format_forecast_timestamp(ForecastTimestamp timestamp);

// The written form with a blank in place of the T, as messages show timestamps.
std::string forecast_timestamp_message_text(ForecastTimestamp timestamp);

}  // namespace vantrel::forecasting
