#include "detail.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "vantrel/accel/capacity.hpp"

namespace vantrel::spatial_econ::detail {

std::string plain_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The shortest fixed-notation text that reads back exactly; 1e-308 needs about 330 characters.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
  if (result.ec != std::errc()) throw std::logic_error("a finite double always has a fixed-notation text");
  return std::string(buffer, result.ptr);
}

accel::BackendSelection cpu_selection() {
  try {
    return accel::resolve_backend_selection("cpu");
  } catch (const accel::AcceleratorError&) {
    throw std::logic_error("CPU backend is always available");
  }
}

std::size_t machine_memory_bytes() { return accel::memory_capacity_bytes(); }

void check_dense_memory(std::string_view what, std::size_t n, std::size_t matrices) {
  const std::size_t needed = saturating_product({n, n, matrices, sizeof(double)});
  const std::size_t limit = machine_memory_bytes();
  if (needed > limit) {
    fail(std::string(what) + " on " + std::to_string(n) + " observations needs " + std::to_string(matrices) +
         " dense " + std::to_string(n) + " x " + std::to_string(n) + " matrices (" + std::to_string(needed) +
         " bytes), more than the " + std::to_string(limit) + " bytes of memory this machine holds");
  }
}

}  // namespace vantrel::spatial_econ::detail
