#pragma once

// Backend dispatch shared by the operation entry points (internal).

#include <optional>
#include <string_view>

#include "vantrel/accel/backend.hpp"

namespace vantrel::accel::detail {

// How an operation refuses a backend it cannot run on. `generic_suffix` follows
// "backend {quoted name}"; the CUDA and ROCm texts replace the generic one where present.
struct Refusals {
  std::optional<std::string_view> cuda;
  std::optional<std::string_view> rocm;
  std::string_view generic_suffix;
};

inline constexpr std::string_view cuda_unavailable = "CUDA Brindle is not available in this build";

// The backend whose kernels run the operation (Cpu, Metal or WebGpu, see executing_backend);
// throws the operation's refusal for every other selected text, including texts read back from
// stored artifacts.
ComputeBackend dispatch_target(const BackendSelection& selection, const Refusals& refusals);

}  // namespace vantrel::accel::detail

#include <cmath>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantrel/accel/kernels.hpp"
#include "vantrel/accel/matrix.hpp"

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

// a * b, or std::nullopt when the product does not fit a size_t. Sizes that come from callers
// as plain numbers must never wrap into a length that happens to match.
inline std::optional<std::size_t> checked_product(std::size_t a, std::size_t b) {
  std::size_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

// Refuses a view whose values do not fill its shape exactly; `what` names the input in the
// message ("dense layer features", ...). Runs before any other check reads the view.
template <typename T>
void require_filled(const MatrixView<T>& view, std::string_view what) {
  const auto expected = checked_product(view.rows, view.cols);
  if (!expected) {
    throw AcceleratorError(std::string(what) + " matrix of " + std::to_string(view.rows) +
                           " rows and " + std::to_string(view.cols) +
                           " columns is too large to address");
  }
  if (view.values.size() != *expected) {
    throw AcceleratorError(std::string(what) + " matrix has " +
                           std::to_string(view.values.size()) + " values; " +
                           std::to_string(view.rows) + " rows of " + std::to_string(view.cols) +
                           " columns need " + std::to_string(*expected));
  }
}

}  // namespace vantrel::accel::detail

// Calls `kernel` of the backend `target` (a ComputeBackend from dispatch_target) names with the
// given arguments.
#define VANTREL_ACCEL_RUN_KERNEL(target, kernel, ...)                                  \
  [&]() -> decltype(auto) {                                                            \
    switch (target) {                                                                  \
      case ::vantrel::accel::ComputeBackend::Cpu:                                      \
        return ::vantrel::accel::cpu::kernel(__VA_ARGS__);                             \
      case ::vantrel::accel::ComputeBackend::Metal:                                    \
        return ::vantrel::accel::metal::kernel(__VA_ARGS__);                           \
      case ::vantrel::accel::ComputeBackend::WebGpu:                                   \
        return ::vantrel::accel::webgpu::kernel(__VA_ARGS__);                          \
      default:                                                                         \
        throw std::logic_error("accelerator kernel dispatched to a backend that runs none"); \
    }                                                                                  \
  }()
