#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::geo_core {

// An instant in UTC: whole seconds since 1970-01-01T00:00:00Z and a nanosecond part 0..999999999.
struct UtcInstant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;

  friend auto operator<=>(const UtcInstant&, const UtcInstant&) = default;
};

// One instant per row, in the order given (neither sorted nor unique). The labels are stored and
// written unchanged; the time zone is never applied to the instants.
struct TimeIndex {
  std::vector<UtcInstant> timestamps;
  std::optional<std::string> frequency;
  std::string timezone = "UTC";

  friend bool operator==(const TimeIndex&, const TimeIndex&) = default;
};

// The forecast timestamp reading (vantrel/forecasting/timestamp.hpp): a date, a time with or
// without seconds and fraction, an offset converted to UTC, no offset read as UTC; otherwise
// "invalid timestamp {text}".
UtcInstant parse_time_index_timestamp(std::string_view text);

// "timestamps must not be empty", then the first unreadable text; an absent time zone is "UTC".
TimeIndex time_index_new(const std::vector<std::string>& timestamps, std::optional<std::string> frequency,
                         std::optional<std::string> timezone);

// Compact JSON, timestamps as 2024-01-01T00:00:00Z (a fraction of 3, 6 or 9 digits when not
// zero). Reading checks only that there is a timestamp.
std::string time_index_to_json(const TimeIndex& index);
TimeIndex time_index_from_json(std::string_view text);

// Each timestamp as 2024-01-01T00:00:00+00:00, in stored order.
std::vector<std::string> time_index_timestamp_strings(const TimeIndex& index);

}  // namespace vantrel::geo_core
