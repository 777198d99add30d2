#pragma once

// Helpers shared by the geostatistics sources.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>

#include "vantrel/accel/error.hpp"
#include "vantrel/geostats/error.hpp"

namespace vantrel::geostats::detail {

inline constexpr std::size_t accelerated_workload = 16384;
// Rows of accelerated distances (queries or targets) held at once, counted in values.
inline constexpr std::size_t distance_values_per_block = std::size_t{1} << 22;

[[noreturn]] inline void fail(std::string message) { throw GeostatsError::invalid_input(std::move(message)); }

// Plain decimal with the fewest digits that read back, never an exponent; "NaN", "inf", "-inf".
std::string plain_number(double value);

// Keys ordering doubles and floats by the IEEE total order when compared as unsigned integers.
inline std::uint64_t total_order_key(double value) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}
inline std::uint32_t total_order_key(float value) noexcept {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return (bits >> 31) != 0 ? ~bits : bits | (std::uint32_t{1} << 31);
}

inline std::size_t saturating_product(std::initializer_list<std::size_t> factors) {
  std::size_t product = 1;
  for (const std::size_t f : factors) {
    if (__builtin_mul_overflow(product, f, &product)) return std::numeric_limits<std::size_t>::max();
  }
  return product;
}

// An accelerator call whose failure becomes InvalidInput with the accelerator's text.
template <class Call>
auto accelerated(Call&& call) {
  try {
    return std::forward<Call>(call)();
  } catch (const accel::AcceleratorError& error) {
    throw GeostatsError::invalid_input(error.message());
  }
}

}  // namespace vantrel::geostats::detail
