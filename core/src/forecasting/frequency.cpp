#include "vantrel/forecasting/frequency.hpp"

#include "forecasting/text.hpp"
#include "vantrel/core/error.hpp"

namespace vantrel::forecasting {

namespace {
// The longest horizon a step may be taken for (the largest signed 32-bit count).
constexpr std::uint64_t kMaxSteps = 2147483647;
}  // namespace

ForecastFrequency parse_forecast_frequency(std::string_view text) {
  if (text == "H" || text == "h" || text == "hour" || text == "hourly") return ForecastFrequency::Hourly;
  if (text == "D" || text == "d" || text == "day" || text == "daily") return ForecastFrequency::Daily;
  if (text == "W" || text == "w" || text == "week" || text == "weekly") return ForecastFrequency::Weekly;
  core::throw_invalid_input("unsupported forecast frequency " + detail::debug_quoted(text) + "; expected H, D, or W");
}

std::string_view forecast_frequency_name(ForecastFrequency frequency) noexcept {
  switch (frequency) {
    case ForecastFrequency::Hourly: return "hourly";
    case ForecastFrequency::Daily: return "daily";
    case ForecastFrequency::Weekly: return "weekly";
  }
  return "daily";
}

std::int64_t forecast_frequency_step_seconds(ForecastFrequency frequency) noexcept {
  switch (frequency) {
    case ForecastFrequency::Hourly: return 3600;
    case ForecastFrequency::Daily: return 86400;
    case ForecastFrequency::Weekly: return 604800;
  }
  return 86400;
}

ForecastTimestamp advance_timestamp_by_frequency(ForecastTimestamp timestamp, ForecastFrequency frequency,
                                                 std::uint64_t n) {
  if (n > kMaxSteps) core::throw_invalid_input("forecast horizon is too large");
  // At most 604800 * (2^31 - 1) seconds: exact in 64 bits, and far from overflowing the sum.
  const std::int64_t offset = forecast_frequency_step_seconds(frequency) * static_cast<std::int64_t>(n);
  const ForecastTimestamp stepped{timestamp.seconds + offset, timestamp.nanos};
  if (stepped > ForecastTimestamp::max()) core::throw_invalid_input("forecast timestamp overflow");
  return stepped;
}

}  // namespace vantrel::forecasting
