#pragma once

// Constants and value checks the forecasting sources share.

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vantrel/core/error.hpp"

namespace vantrel::forecasting::detail {

// The smallest positive normal double: the floor of scales that tolerances are taken relative to.
inline constexpr double kSmallestNormal = 2.2250738585072014e-308;

inline constexpr std::int64_t kSecondsPerDay = 86400;
inline constexpr double kTwoPi = 6.283185307179586;

inline bool finite_nonnegative(double v) { return std::isfinite(v) && v >= 0.0; }

inline bool positive_finite(double value) { return value > 0.0 && std::isfinite(value); }

inline void require_positive_finite(double value, std::string_view name) {
  if (!positive_finite(value)) core::throw_invalid_input(std::string(name) + " must be positive and finite");
}

inline bool all_finite(std::span<const double> values) {
  for (const double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// A smoothing weight lies in (0, 1]; NaN is refused too.
inline void check_smoothing(double value, const char* name) {
  if (!(value > 0.0 && value <= 1.0)) core::throw_invalid_input(std::string(name) + " must be in (0, 1]");
}

}  // namespace vantrel::forecasting::detail
