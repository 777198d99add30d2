#include "vantrel/forecasting/local/algorithms/baselines.hpp"

#include <cstddef>

namespace vantrel::forecasting {

double naive_mean(std::span<const double> values) { return values[values.size() - 1]; }

double seasonal_naive_mean(std::span<const double> values, std::uint64_t season_length, std::uint64_t h) {
  const std::uint64_t n = values.size();
  return values[static_cast<std::size_t>(n - season_length + (h - 1) % season_length)];
}

double window_average_mean(std::span<const double> values, std::uint64_t window_size) {
  double sum = 0.0;
  for (std::size_t i = values.size() - static_cast<std::size_t>(window_size); i < values.size(); ++i) sum += values[i];
  return sum / static_cast<double>(window_size);
}

double seasonal_window_average_mean(std::span<const double> values, std::uint64_t season_length,
                                    std::uint64_t window_count, std::uint64_t h) {
  const std::uint64_t n = values.size();
  const std::uint64_t position = n + (h - 1) % season_length;
  double sum = 0.0;
  for (std::uint64_t k = 1; k <= window_count; ++k) sum += values[static_cast<std::size_t>(position - k * season_length)];
  return sum / static_cast<double>(window_count);
}

}  // namespace vantrel::forecasting
