#include "vantrel/forecasting/timestamp.hpp"

#include <date/date.h>

#include <cstdio>

#include "forecasting/numeric_support.hpp"
#include "forecasting/text.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/utilities.hpp"

namespace vantrel::forecasting {

namespace {

using detail::kSecondsPerDay;
constexpr int kMinYear = 0;
constexpr int kMaxYear = 9999;

std::int64_t days_from_civil(int year, unsigned month, unsigned day) {
  const date::sys_days days = date::year{year} / date::month{month} / date::day{day};
  return days.time_since_epoch().count();
}

// Left-to-right reading of one text; every reader below consumes it whole or fails.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  bool accept(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Between min_digits and max_digits decimal digits.
  bool number(int min_digits, int max_digits, unsigned& out) {
    unsigned value = 0;
    int count = 0;
    while (count < max_digits && pos_ < text_.size() && is_digit(text_[pos_])) {
      value = value * 10 + static_cast<unsigned>(text_[pos_] - '0');
      ++pos_;
      ++count;
    }
    if (count < min_digits) return false;
    out = value;
    return true;
  }
  // One to nine digits read as a fraction of a second.
  bool fraction(std::uint32_t& nanos) {
    std::uint32_t value = 0;
    int count = 0;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      if (count == 9) return false;
      value = value * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
      ++pos_;
      ++count;
    }
    if (count == 0) return false;
    for (int k = count; k < 9; ++k) value *= 10;
    nanos = value;
    return true;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  std::string_view text_;
  std::size_t pos_ = 0;
};

// One reading for every text a caller or a file hands in: a date (year of four digits, month and day
// of one or two), then optionally a time after "T", "t" or a blank (hours and minutes, then
// optionally seconds and a fraction of one to nine digits), then, with a time, optionally an offset
// ("Z", "z" or +hh:mm / -hh:mm) by which the instant is brought to UTC. The whole text is read.
std::optional<ForecastTimestamp> read_timestamp(std::string_view text) {
  Scanner s(text);
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
  if (!s.number(4, 4, year) || !s.accept('-') || !s.number(1, 2, month) || !s.accept('-') || !s.number(1, 2, day)) {
    return std::nullopt;
  }
  std::int64_t offset_seconds = 0;
  if (!s.at_end()) {
    if (!s.accept('T') && !s.accept('t') && !s.accept(' ')) return std::nullopt;
    if (!s.number(1, 2, hour) || !s.accept(':') || !s.number(1, 2, minute)) return std::nullopt;
    if (s.accept(':')) {
      if (!s.number(1, 2, second)) return std::nullopt;
      // A finer fraction than the nanosecond cannot be held: refused, never cut.
      if (s.accept('.') && !s.fraction(nanos)) return std::nullopt;
    }
    if (!s.accept('Z') && !s.accept('z') && !s.at_end()) {
      int sign = 0;
      if (s.accept('+')) {
        sign = 1;
      } else if (s.accept('-')) {
        sign = -1;
      } else {
        return std::nullopt;
      }
      unsigned offset_hours = 0, offset_minutes = 0;
      if (!s.number(2, 2, offset_hours) || !s.accept(':') || !s.number(2, 2, offset_minutes)) return std::nullopt;
      if (offset_hours > 23 || offset_minutes > 59) return std::nullopt;
      offset_seconds = sign * static_cast<std::int64_t>(offset_hours * 3600 + offset_minutes * 60);
    }
  }
  if (!s.at_end()) return std::nullopt;
  const auto local = ForecastTimestamp::from_civil(static_cast<int>(year), month, day, hour, minute, second, nanos);
  if (!local) return std::nullopt;
  const ForecastTimestamp utc{local->seconds - offset_seconds, local->nanos};
  if (utc < ForecastTimestamp::min() || utc > ForecastTimestamp::max()) return std::nullopt;
  return utc;
}

void append_padded(std::string& out, unsigned value, int width) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%0*u", width, value);
  out += buffer;
}

}  // namespace

std::optional<ForecastTimestamp> ForecastTimestamp::from_civil(int year, unsigned month, unsigned day, unsigned hour,
                                                               unsigned minute, unsigned second, std::uint32_t nanos) {
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1) return std::nullopt;
  const date::year_month_day ymd{date::year{year}, date::month{month}, date::day{day}};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59 || nanos > 999'999'999) return std::nullopt;
  const std::int64_t days = days_from_civil(year, month, day);
  return ForecastTimestamp{days * kSecondsPerDay + hour * 3600 + minute * 60 + second, nanos};
}

ForecastTimestamp ForecastTimestamp::min() noexcept {
  static const ForecastTimestamp earliest{days_from_civil(kMinYear, 1, 1) * kSecondsPerDay, 0};
  return earliest;
}

ForecastTimestamp ForecastTimestamp::max() noexcept {
  static const ForecastTimestamp latest{days_from_civil(kMaxYear, 12, 31) * kSecondsPerDay + kSecondsPerDay - 1,
                                        999'999'999};
  return latest;
}

TimeDelta timestamp_difference(ForecastTimestamp later, ForecastTimestamp earlier) noexcept {
  std::int64_t secs = later.seconds - earlier.seconds;
  std::int64_t nanos = static_cast<std::int64_t>(later.nanos) - static_cast<std::int64_t>(earlier.nanos);
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= 1;
  }
  return TimeDelta{secs, static_cast<std::uint32_t>(nanos)};
}

std::string format_time_delta(TimeDelta delta) {
  return "TimeDelta { secs: " + std::to_string(delta.secs) + ", nanos: " + std::to_string(delta.nanos) + " }";
}

std::optional<ForecastTimestamp> read_forecast_timestamp(std::string_view text) {
  return read_timestamp(core::trim_unicode_space(text));
}

ForecastTimestamp parse_forecast_timestamp(std::string_view text) {
  if (core::trim_unicode_space(text).empty()) core::throw_invalid_input("forecast timestamp must not be empty");
  const std::optional<ForecastTimestamp> parsed = read_forecast_timestamp(text);
  if (!parsed) core::throw_invalid_input(forecast_timestamp_refusal(text));
  return *parsed;
}

std::string forecast_timestamp_refusal(std::string_view text) {
  return "forecast timestamp " + detail::debug_quoted(text) + " is not parseable";
}

std::string format_forecast_timestamp(ForecastTimestamp timestamp) {
  const std::int64_t days = timestamp.seconds >= 0 ? timestamp.seconds / kSecondsPerDay
                                                   : -((-timestamp.seconds + kSecondsPerDay - 1) / kSecondsPerDay);
  const std::int64_t second_of_day = timestamp.seconds - days * kSecondsPerDay;
  const date::year_month_day ymd{date::sys_days{date::days{days}}};
  std::string out;
  out.reserve(32);
  const int year = static_cast<int>(ymd.year());
  if (year < 0) out += '-';
  append_padded(out, static_cast<unsigned>(year < 0 ? -year : year), 4);
  out += '-';
  append_padded(out, static_cast<unsigned>(ymd.month()), 2);
  out += '-';
  append_padded(out, static_cast<unsigned>(ymd.day()), 2);
  out += 'T';
  append_padded(out, static_cast<unsigned>(second_of_day / 3600), 2);
  out += ':';
  append_padded(out, static_cast<unsigned>(second_of_day / 60 % 60), 2);
  out += ':';
  append_padded(out, static_cast<unsigned>(second_of_day % 60), 2);
  const std::uint32_t nanos = timestamp.nanos;
  if (nanos != 0) {
    out += '.';
    if (nanos % 1'000'000 == 0) {
      append_padded(out, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0) {
      append_padded(out, nanos / 1'000, 6);
    } else {
      append_padded(out, nanos, 9);
    }
  }
  return out;
}

std::string forecast_timestamp_message_text(ForecastTimestamp timestamp) {
  std::string text = format_forecast_timestamp(timestamp);
  text[text.find('T')] = ' ';
  return text;
}

}  // namespace vantrel::forecasting
