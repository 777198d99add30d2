#include "timestamp_text.hpp"

#include <date/date.h>

#include <cstdint>
#include <cstdio>

namespace vantrel::geo_core::timestamp_text {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// A cursor over the text; every take_* consumes only on success.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;

  bool at_end() const { return pos == text.size(); }
  bool take(char c) {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool take_any_of(std::string_view options) {
    if (pos < text.size() && options.find(text[pos]) != std::string_view::npos) {
      ++pos;
      return true;
    }
    return false;
  }
  // Exactly `count` decimal digits.
  bool take_digits(int count, int& value) {
    if (text.size() - pos < static_cast<std::size_t>(count)) return false;
    int v = 0;
    for (int k = 0; k < count; ++k) {
      const char c = text[pos + static_cast<std::size_t>(k)];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos += static_cast<std::size_t>(count);
    value = v;
    return true;
  }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Years 0000 to 9999, the range the written forms can carry back.
bool take_date(Cursor& c, std::int64_t& days) {
  int y = 0, m = 0, d = 0;
  if (!c.take_digits(4, y) || !c.take('-') || !c.take_digits(2, m) || !c.take('-') || !c.take_digits(2, d)) {
    return false;
  }
  const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)},
                                 date::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return false;
  days = date::sys_days{ymd}.time_since_epoch().count();
  return true;
}

bool take_time(Cursor& c, std::int64_t& seconds) {
  int h = 0, m = 0, s = 0;
  if (!c.take_digits(2, h) || !c.take(':') || !c.take_digits(2, m) || !c.take(':') || !c.take_digits(2, s)) {
    return false;
  }
  if (h > 23 || m > 59 || s > 59) return false;
  seconds = h * 3600 + m * 60 + s;
  return true;
}

// "." and at least one digit; digits beyond the ninth are read and dropped.
bool take_fraction(Cursor& c, std::uint32_t& nanos) {
  if (!c.take('.')) {
    nanos = 0;
    return true;
  }
  std::uint32_t value = 0;
  int used = 0;
  const std::size_t start = c.pos;
  while (!c.at_end() && is_digit(c.text[c.pos])) {
    if (used < 9) {
      value = value * 10 + static_cast<std::uint32_t>(c.text[c.pos] - '0');
      ++used;
    }
    ++c.pos;
  }
  if (c.pos == start) return false;
  for (; used < 9; ++used) value *= 10;
  nanos = value;
  return true;
}

bool equals_ignoring_case(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    char ch = text[k];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch != upper[k]) return false;
  }
  return true;
}

// The offset east of UTC in seconds, to the end of the text.
bool take_offset(Cursor& c, bool relaxed, std::int64_t& offset) {
  if (relaxed) {
    while (c.take_any_of(" \t\n\r")) {
    }
    if (equals_ignoring_case(c.text.substr(c.pos), "UTC")) {
      c.pos = c.text.size();
      offset = 0;
      return true;
    }
  }
  if (c.take_any_of("Zz")) {
    offset = 0;
    return c.at_end();
  }
  const bool negative = c.pos < c.text.size() && c.text[c.pos] == '-';
  if (!c.take_any_of("+-")) return false;
  int h = 0, m = 0;
  if (!c.take_digits(2, h) || !c.take(':') || !c.take_digits(2, m) || h > 23 || m > 59) return false;
  offset = (negative ? -1 : 1) * (h * 3600 + m * 60);
  return c.at_end();
}

std::optional<UtcInstant> in_range(std::int64_t seconds, std::uint32_t nanos) {
  const UtcInstant instant{seconds, nanos};
  if (!in_written_range(instant)) return std::nullopt;
  return instant;
}

}  // namespace

bool in_written_range(const UtcInstant& instant) {
  // 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
  constexpr std::int64_t first = -62167219200, last = 253402300799;
  return instant.seconds >= first && instant.seconds <= last && instant.nanos < 1000000000u;
}

std::optional<UtcInstant> parse_rfc3339(std::string_view text, bool relaxed) {
  Cursor c{text};
  std::int64_t days = 0, seconds = 0, offset = 0;
  std::uint32_t nanos = 0;
  if (!take_date(c, days) || !c.take_any_of("Tt ") || !take_time(c, seconds) || !take_fraction(c, nanos) ||
      !take_offset(c, relaxed, offset)) {
    return std::nullopt;
  }
  // An offset can carry 0000-01-01 or 9999-12-31 out of the years that can be written back.
  return in_range(days * kSecondsPerDay + seconds - offset, nanos);
}

std::string format(const UtcInstant& instant, std::string_view offset) {
  // Floor division: instants before 1970 still have a time of day in [0, 86400).
  std::int64_t days = instant.seconds / kSecondsPerDay;
  std::int64_t second_of_day = instant.seconds % kSecondsPerDay;
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    --days;
  }
  const date::year_month_day ymd{date::sys_days{date::days{days}}};
  const int year = static_cast<int>(ymd.year());
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, year >= 0 && year <= 9999 ? "%04d" : "%+05d", year);
  n += std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), "-%02u-%02uT%02d:%02d:%02d",
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     static_cast<int>(second_of_day / 3600), static_cast<int>(second_of_day / 60 % 60),
                     static_cast<int>(second_of_day % 60));
  const std::uint32_t nanos = instant.nanos;
  if (nanos != 0) {
    if (nanos % 1000000 == 0) {
      n += std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), ".%03u", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      n += std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), ".%06u", nanos / 1000);
    } else {
      n += std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), ".%09u", nanos);
    }
  }
  std::string out(buffer, static_cast<std::size_t>(n));
  out += offset;
  return out;
}

}  // namespace vantrel::geo_core::timestamp_text
