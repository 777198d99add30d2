#include "vantrel/forecasting/timestamp.hpp"

#include <date/date.h>

#include <cstdio>

#include "forecasting/text.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/utilities.hpp"

namespace vantrel::forecasting {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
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
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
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
  // One or more digits read as a fraction of a second; digits past the ninth are dropped.
  bool fraction(std::uint32_t& nanos) {
    std::uint32_t value = 0;
    int count = 0;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      if (count < 9) value = value * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
      ++pos_;
      ++count;
    }
    if (count == 0) return false;
    for (int k = count; k < 9; ++k) value *= 10;
    nanos = value;
    return true;
  }
  void skip_ascii_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || (text_[pos_] >= '\t' && text_[pos_] <= '\r'))) ++pos_;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  std::string_view text_;
  std::size_t pos_ = 0;
};

// "%Y-%m-%d", then optionally `separator`, "%H:%M" and, when with_seconds, ":%S"; the whole text.
std::optional<ForecastTimestamp> read_pattern(std::string_view text, bool with_time, char separator,
                                              bool with_seconds) {
  Scanner s(text);
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!s.number(4, 4, year) || !s.accept('-') || !s.number(1, 2, month) || !s.accept('-') || !s.number(1, 2, day)) {
    return std::nullopt;
  }
  if (with_time) {
    if (!s.accept(separator) || !s.number(1, 2, hour) || !s.accept(':') || !s.number(1, 2, minute)) {
      return std::nullopt;
    }
    if (with_seconds && (!s.accept(':') || !s.number(1, 2, second))) return std::nullopt;
  }
  if (!s.at_end()) return std::nullopt;
  return ForecastTimestamp::from_civil(static_cast<int>(year), month, day, hour, minute, second);
}

// RFC 3339: date, T (t or a blank), time with an optional fraction, then Z or a +hh:mm / -hh:mm
// offset; the instant in UTC.
std::optional<ForecastTimestamp> read_rfc3339(std::string_view text) {
  Scanner s(text);
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
  if (!s.number(4, 4, year) || !s.accept('-') || !s.number(2, 2, month) || !s.accept('-') || !s.number(2, 2, day)) {
    return std::nullopt;
  }
  if (!s.accept('T') && !s.accept('t') && !s.accept(' ')) return std::nullopt;
  if (!s.number(2, 2, hour) || !s.accept(':') || !s.number(2, 2, minute) || !s.accept(':') || !s.number(2, 2, second)) {
    return std::nullopt;
  }
  if (s.accept('.') && !s.fraction(nanos)) return std::nullopt;
  std::int64_t offset_seconds = 0;
  if (!s.accept('Z') && !s.accept('z')) {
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

ForecastTimestamp parse_forecast_timestamp(std::string_view text) {
  const std::string_view trimmed = core::trim_unicode_space(text);
  if (trimmed.empty()) core::throw_invalid_input("forecast timestamp must not be empty");
  std::optional<ForecastTimestamp> parsed = read_pattern(trimmed, true, ' ', true);
  if (!parsed) parsed = read_pattern(trimmed, true, 'T', true);
  if (!parsed) parsed = read_pattern(trimmed, true, ' ', false);
  if (!parsed) parsed = read_pattern(trimmed, true, 'T', false);
  if (!parsed) parsed = read_pattern(trimmed, false, ' ', false);
  if (!parsed) parsed = read_rfc3339(trimmed);
  if (!parsed) core::throw_invalid_input("forecast timestamp " + detail::debug_quoted(text) + " is not parseable");
  return *parsed;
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

std::optional<ForecastTimestamp> read_strict_forecast_timestamp(std::string_view text, std::string& error) {
  Scanner s(text);
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
  bool ok = true;
  // Reads one item; at the end of the text the reason is a premature end, else bad characters.
  auto need = [&](bool read) {
    if (ok && !read) {
      error = s.at_end() ? "premature end of input" : "input contains invalid characters";
      ok = false;
    }
    return ok;
  };
  auto separator = [&](char c) {
    s.skip_ascii_space();
    return s.accept(c);
  };
  need(s.number(4, 4, year)) && need(separator('-')) && need(s.number(1, 2, month)) && need(separator('-')) &&
      need(s.number(1, 2, day)) && need(separator('T')) && need(s.number(1, 2, hour)) && need(separator(':')) &&
      need(s.number(1, 2, minute)) && need(separator(':')) && need(s.number(1, 2, second));
  if (!ok) return std::nullopt;
  s.skip_ascii_space();
  if (s.accept('.') && !need(s.fraction(nanos))) return std::nullopt;
  s.skip_ascii_space();
  if (!s.at_end()) {
    error = "trailing input";
    return std::nullopt;
  }
  const auto parsed = ForecastTimestamp::from_civil(static_cast<int>(year), month, day, hour, minute, second, nanos);
  if (!parsed) error = "input is out of range";
  return parsed;
}

}  // namespace vantrel::forecasting
