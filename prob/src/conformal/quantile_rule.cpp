#include "conformal/quantile_rule.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "total_order.hpp"

namespace vantrel::prob::detail {

namespace {

std::uint64_t saturating_count(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(value);
}

}  // namespace

double conformal_order_statistic(std::span<double> values, double alpha) {
  const std::size_t m = values.size();
  const std::uint64_t k = saturating_count(std::ceil((1.0 - alpha) * static_cast<double>(m + 1)));
  const std::size_t index = static_cast<std::size_t>(std::min<std::uint64_t>(m - 1, std::max<std::uint64_t>(k, 1) - 1));
  // Equal keys are equal bit patterns, so which of several equal values lands here is immaterial.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end(),
                   [](double a, double b) { return total_order_key(a) < total_order_key(b); });
  return values[index];
}

void absolute_residuals(std::span<const double> actual, std::span<const double> prediction, std::span<double> out) {
  for (std::size_t i = 0; i < actual.size(); ++i) out[i] = std::fabs(actual[i] - prediction[i]);
}

}  // namespace vantrel::prob::detail
