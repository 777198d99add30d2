#include "vantrel/forecasting/local/series_values.hpp"

#include <algorithm>
#include <string>

#include "vantrel/core/error.hpp"

namespace vantrel::forecasting {

std::size_t SeriesValues::shortest() const {
  if (empty()) return 0;
  std::size_t n = length(0);
  for (std::size_t i = 1; i < size(); ++i) n = std::min(n, length(i));
  return n;
}

std::size_t real_holdout_length(const SeriesValues& series, std::uint64_t required_history, std::string_view model) {
  if (series.empty()) core::throw_invalid_input(std::string(model) + " requires at least one series for validation");
  const std::uint64_t n = series.shortest();
  if (n < required_history) {
    core::throw_invalid_input(std::string(model) + " requires more than " + std::to_string(required_history) +
                              " rows per series for a real holdout; minimum history is " + std::to_string(n));
  }
  if (n == required_history) return 0;
  const std::uint64_t cap = n < 5 ? 1 : std::min<std::uint64_t>(n / 5, 8);
  return static_cast<std::size_t>(std::min(n - required_history, cap));
}

}  // namespace vantrel::forecasting
