#pragma once

// Small helpers shared by the spatial regression sources: failures, numbers in messages, workload
// products and the accelerator's failures turned into this component's error.

#include <cstddef>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "vantrel/accel/backend.hpp"
#include "vantrel/accel/error.hpp"
#include "vantrel/spatial_econ/error.hpp"

namespace vantrel::spatial_econ::detail {

// The accelerated paths start at this much work.
inline constexpr std::size_t accelerated_workload = 16384;

[[noreturn]] inline void fail(std::string message) { throw SpatialEconError::invalid_argument(std::move(message)); }

// A float as messages show it: plain decimal, the fewest digits that read back to the same value,
// never an exponent; "NaN", "inf", "-inf".
std::string plain_number(double value);

// The product, or the largest size_t when it overflows (a workload that large is large).
inline std::size_t saturating_product(std::initializer_list<std::size_t> factors) {
  std::size_t product = 1;
  for (const std::size_t f : factors) {
    if (__builtin_mul_overflow(product, f, &product)) return std::numeric_limits<std::size_t>::max();
  }
  return product;
}

inline bool on_cpu(const accel::BackendSelection& selection) { return selection.selected == "cpu"; }

// The selection for "cpu", which always exists.
accel::BackendSelection cpu_selection();

// Runs an accelerator call; its failure becomes AcceleratorBackend with the accelerator's text.
template <class Call>
auto accelerated(Call&& call) {
  try {
    return std::forward<Call>(call)();
  } catch (const accel::AcceleratorError& error) {
    throw SpatialEconError::accelerator_backend(error.message());
  }
}

// The bytes of memory this process could hold (accel::memory_capacity_bytes()).
std::size_t machine_memory_bytes();

// Refuses, before anything is allocated, work that needs `matrices` dense n x n matrices of
// doubles at once when they would not fit in the machine's memory.
void check_dense_memory(std::string_view what, std::size_t n, std::size_t matrices);

}  // namespace vantrel::spatial_econ::detail
