#pragma once

// Keys that order floating-point values by the IEEE-754 total order when compared as unsigned
// integers: -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN.

#include <bit>
#include <cstdint>

namespace vantrel::prob::detail {

inline std::uint64_t total_order_key(double value) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

inline std::uint32_t total_order_key(float value) noexcept {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return (bits >> 31) != 0 ? ~bits : bits | (std::uint32_t{1} << 31);
}

}  // namespace vantrel::prob::detail
