#include "stored_backend.hpp"

#include "vantrel/accel/error.hpp"

namespace vantrel::neural::detail {

namespace {
accel::BackendSelection resolve(std::optional<std::string_view> name,
                                std::optional<accel::AcceleratorOperation> operation) {
  return operation ? accel::select_backend_for_operation(name, *operation) : accel::resolve_backend_selection(name);
}
}  // namespace

accel::BackendSelection resolve_stored_backend(const accel::BackendSelection& stored,
                                               std::optional<accel::AcceleratorOperation> operation) {
  const std::optional<std::string_view> requested =
      stored.requested.empty() ? std::nullopt : std::optional<std::string_view>(stored.requested);
  try {
    return resolve(requested, operation);
  } catch (const accel::AcceleratorError&) {
    accel::BackendSelection fallback = resolve("cpu", operation);
    if (requested) fallback.requested = stored.requested;
    return fallback;
  }
}

}  // namespace vantrel::neural::detail
