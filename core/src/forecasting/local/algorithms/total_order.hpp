#pragma once

#include <bit>
#include <cstdint>

namespace vantrel::forecasting::detail {

// IEEE 754 totalOrder of two doubles: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
// Returns a negative, zero or positive number.
inline int total_order_compare(double a, double b) {
  const auto key = [](double x) {
    std::int64_t bits = std::bit_cast<std::int64_t>(x);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  const std::int64_t ka = key(a);
  const std::int64_t kb = key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

}  // namespace vantrel::forecasting::detail
