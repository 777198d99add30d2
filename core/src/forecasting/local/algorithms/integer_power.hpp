#pragma once

#include <cstdint>

namespace vantrel::forecasting::detail {

// x^n by square-and-multiply on a 32-bit signed exponent, the compiler runtime's powi loop, so that
// forecasts written as "integer powers" are bit for bit those of a powi-based implementation.
inline double integer_power(double x, std::int32_t exponent) {
  std::uint32_t n = exponent < 0 ? 0u - static_cast<std::uint32_t>(exponent) : static_cast<std::uint32_t>(exponent);
  double result = (n % 2) ? x : 1.0;
  while (n >>= 1) {
    x = x * x;
    if (n % 2) result = result * x;
  }
  return exponent < 0 ? 1.0 / result : result;
}

// phi + phi^2 + ... + phi^h as the closed form phi (1 - phi^h) / (1 - phi), or h for an undamped trend.
inline double damped_trend_multiplier(double phi, std::uint64_t h) {
  constexpr double kEpsilon = 2.220446049250313e-16;
  const double distance = phi - 1.0;
  if ((distance < 0.0 ? -distance : distance) <= kEpsilon) return static_cast<double>(h);
  return phi * (1.0 - integer_power(phi, static_cast<std::int32_t>(h))) / (1.0 - phi);
}

}  // namespace vantrel::forecasting::detail
