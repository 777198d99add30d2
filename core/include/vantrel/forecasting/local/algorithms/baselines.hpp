#pragma once

// The baseline forecasts of one series' observed values (oldest first). The callers have checked
// that the history holds at least what the method reads (one value, a season, a window).

#include <cstdint>
#include <span>

namespace vantrel::forecasting {

// The last value, at every step.
double naive_mean(std::span<const double> values);

// The last complete season repeated: step h takes position (h - 1) mod m of the final m values.
double seasonal_naive_mean(std::span<const double> values, std::uint64_t season_length, std::uint64_t h);

// The mean of the last `window_size` values, summed oldest first and divided once.
double window_average_mean(std::span<const double> values, std::uint64_t window_size);

// The mean of the values 1 .. K seasons before step h's position in the cycle, nearest season first.
double seasonal_window_average_mean(std::span<const double> values, std::uint64_t season_length,
                                    std::uint64_t window_count, std::uint64_t h);

}  // namespace vantrel::forecasting
