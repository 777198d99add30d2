#include "vantrel/geo_st/backend.hpp"

#include <cstdint>
#include <utility>

#include "engine_support.hpp"
#include "vantrel/accel/error.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {

namespace {

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

ComputeBackendSelection cpu_selection() {
  try {
    return accel::resolve_backend_selection("cpu");
  } catch (const accel::AcceleratorError& error) {
    throw GeoStError::invalid_backend(error.message());
  }
}

}  // namespace

ComputeBackendSelection resolve_compute_backend(std::optional<std::string_view> backend,
                                                std::span<const accel::AcceleratorOperation> operations) {
  const std::string_view text = backend.value_or("cpu");
  if (equals_ignoring_ascii_case(text, "cpu")) return cpu_selection();
  try {
    return accel::select_backend_for_operations(text, operations);
  } catch (const accel::AcceleratorError& error) {
    if (equals_ignoring_ascii_case(text, "auto")) return cpu_selection();
    throw GeoStError::invalid_backend(error.message());
  }
}

ComputeBackendSelection reresolve_loaded_backend() { return accel::default_backend_selection(); }

ComputeBackendSelection default_compute_backend_selection() { return accel::default_backend_selection(); }

ComputeBackendSelection select_affine_backend_for_workload(ComputeBackendSelection selection, std::size_t rows,
                                                           std::size_t columns) {
  if (is_cpu_selection(selection)) return selection;
  if (saturating_product(rows, columns) > 16383) return selection;
  try {
    return accel::select_backend_for_operation("cpu", accel::AcceleratorOperation::Affine);
  } catch (const accel::AcceleratorError& error) {
    throw GeoStError::invalid_backend(error.message());
  }
}

std::vector<std::string> available_graph_backends() { return accel::list_available_backends(); }

}  // namespace vantrel::geo_st
