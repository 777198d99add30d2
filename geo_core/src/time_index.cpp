#include "vantrel/geo_core/time_index.hpp"

#include <utility>

#include "timestamp_text.hpp"
#include "vantrel/forecasting/timestamp.hpp"
#include "vantrel/geo_core/error.hpp"

namespace vantrel::geo_core {

UtcInstant parse_time_index_timestamp(std::string_view text) {
  // A time index reads timestamp text as every forecasting entry point does, so what a forecast
  // frame or result writes is read here too, and to the same instant (a time without offset is UTC).
  if (const auto read = forecasting::read_forecast_timestamp(text)) return UtcInstant{read->seconds, read->nanos};
  throw_geo_error("invalid timestamp " + std::string(text));
}

TimeIndex time_index_new(const std::vector<std::string>& timestamps, std::optional<std::string> frequency,
                         std::optional<std::string> timezone) {
  if (timestamps.empty()) throw_geo_error("timestamps must not be empty");
  TimeIndex index;
  index.timestamps.reserve(timestamps.size());
  for (const std::string& text : timestamps) index.timestamps.push_back(parse_time_index_timestamp(text));
  index.frequency = std::move(frequency);
  index.timezone = timezone ? std::move(*timezone) : std::string("UTC");
  return index;
}

std::vector<std::string> time_index_timestamp_strings(const TimeIndex& index) {
  std::vector<std::string> out;
  out.reserve(index.timestamps.size());
  for (const UtcInstant& instant : index.timestamps) out.push_back(timestamp_text::format(instant, "+00:00"));
  return out;
}

}  // namespace vantrel::geo_core
