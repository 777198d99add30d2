#pragma once

// Text forms of UTC instants: the lenient reading inside JSON and the two written forms (caller text
// is read as forecast timestamps are).

#include <optional>
#include <string>
#include <string_view>

#include "vantrel/geo_core/time_index.hpp"

namespace vantrel::geo_core::timestamp_text {

// Date, "T"/"t"/blank, time with an optional fraction, and "Z"/"z" or +hh:mm / -hh:mm. With
// `relaxed` (JSON), white space may come before the offset and the offset may be "UTC" in any case.
std::optional<UtcInstant> parse_rfc3339(std::string_view text, bool relaxed);

// Whether the instant lies in the years 0000 to 9999 with a nanosecond part below one second: the
// instants the readings above can produce.
bool in_written_range(const UtcInstant& instant);

// 2024-01-01T00:00:00[.fff|.ffffff|.fffffffff] followed by `offset` ("Z" or "+00:00").
std::string format(const UtcInstant& instant, std::string_view offset);

}  // namespace vantrel::geo_core::timestamp_text
