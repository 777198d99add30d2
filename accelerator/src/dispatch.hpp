#pragma once

// Backend dispatch shared by the operation entry points (internal).

#include <optional>
#include <string_view>

#include "vantrel/accel/backend.hpp"

namespace vantrel::accel::detail {

enum class Target { Cpu, Metal, WebGpu };

// How an operation refuses a backend it cannot run on. `generic_suffix` follows
// "backend {quoted name}"; the CUDA and ROCm texts replace the generic one where present.
struct Refusals {
  std::optional<std::string_view> cuda;
  std::optional<std::string_view> rocm;
  std::string_view generic_suffix;
};

inline constexpr std::string_view cuda_unavailable = "CUDA Brindle is not available in this build";

// Matches the selected text exactly (case-sensitive); throws the operation's refusal for every
// other text, including texts read back from stored artifacts.
Target dispatch_target(const BackendSelection& selection, const Refusals& refusals);

}  // namespace vantrel::accel::detail

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::detail {

template <typename T>
bool all_finite_values(std::span<const T> values) {
  for (T value : values) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}
inline bool all_finite(std::span<const float> values) { return all_finite_values(values); }
inline bool all_finite(std::span<const double> values) { return all_finite_values(values); }

// Every row holds exactly `width` values, all finite.
template <typename T>
bool finite_rows_of_width(std::span<const std::vector<T>> rows, std::size_t width) {
  for (const auto& row : rows) {
    if (row.size() != width || !all_finite(std::span<const T>(row))) return false;
  }
  return true;
}

// a * b, or std::nullopt when the product does not fit a size_t. Sizes that come from callers
// as plain numbers must never wrap into a length that happens to match.
inline std::optional<std::size_t> checked_product(std::size_t a, std::size_t b) {
  std::size_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

}  // namespace vantrel::accel::detail

// Calls `kernel` of the backend `target` names with the given arguments.
#define VANTREL_ACCEL_RUN_KERNEL(target, kernel, ...)                                    \
  ((target) == ::vantrel::accel::detail::Target::Cpu                                     \
       ? ::vantrel::accel::cpu::kernel(__VA_ARGS__)                                      \
       : (target) == ::vantrel::accel::detail::Target::Metal                             \
             ? ::vantrel::accel::metal::kernel(__VA_ARGS__)                              \
             : ::vantrel::accel::webgpu::kernel(__VA_ARGS__))
