#include "accelerated.hpp"

#include <limits>

namespace vantrel::geo_causal::detail {

accel::BackendSelection select_backend(std::optional<std::string_view> name, accel::AcceleratorOperation operation) {
  return reporting_accelerator_errors([&] { return accel::select_backend_for_operation(name, operation); });
}

accel::BackendSelection select_backend(std::optional<std::string_view> name,
                                       std::span<const accel::AcceleratorOperation> operations) {
  return reporting_accelerator_errors([&] { return accel::select_backend_for_operations(name, operations); });
}

bool runs_on_cpu(const accel::BackendSelection& selection) { return selection.selected == "cpu"; }

accel::BackendSelection workload_selection(const accel::BackendSelection& resolved, std::size_t size,
                                           accel::AcceleratorOperation operation) {
  // A "cpu" selection runs the same kernels as a fresh one.
  if (runs_on_cpu(resolved) || size >= accelerated_workload) return resolved;
  return select_backend(std::string_view("cpu"), operation);
}

std::size_t saturating_product(std::size_t a, std::size_t b) {
  std::size_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::size_t>::max();
  return product;
}

}  // namespace vantrel::geo_causal::detail
