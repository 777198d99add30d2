#pragma once

#include <cstdint>

#include "vantrel/forecasting/local/ranking.hpp"

namespace vantrel::forecasting::detail {

// phi + phi^2 + ... + phi^h as the closed form phi (1 - phi^h) / (1 - phi) with phi^h an integer
// power by binary powering, or h for an undamped trend (|phi - 1| <= 2^-52).
inline double damped_trend_multiplier(double phi, std::uint64_t h) {
  constexpr double kEpsilon = 2.220446049250313e-16;
  const double distance = phi - 1.0;
  if ((distance < 0.0 ? -distance : distance) <= kEpsilon) return static_cast<double>(h);
  return phi * (1.0 - smoothing_integer_power(phi, h)) / (1.0 - phi);
}

}  // namespace vantrel::forecasting::detail
