#include "stored_backend.hpp"

#include "vantrel/accel/error.hpp"

namespace vantrel::neural::detail {

namespace {

// Resolves the stored request, or "cpu" when this machine cannot serve it (the request kept).
template <class Resolve>
accel::BackendSelection resolve_or_cpu(const accel::BackendSelection& stored, Resolve&& resolve) {
  const std::optional<std::string_view> requested =
      stored.requested.empty() ? std::nullopt : std::optional<std::string_view>(stored.requested);
  try {
    return resolve(requested);
  } catch (const accel::AcceleratorError&) {
    accel::BackendSelection fallback = resolve("cpu");
    if (requested) fallback.requested = stored.requested;
    return fallback;
  }
}

}  // namespace

accel::BackendSelection resolve_stored_backend(const accel::BackendSelection& stored,
                                               std::optional<accel::AcceleratorOperation> operation) {
  return resolve_or_cpu(stored, [&](std::optional<std::string_view> name) {
    return operation ? accel::select_backend_for_operation(name, *operation) : accel::resolve_backend_selection(name);
  });
}

accel::BackendSelection resolve_stored_backend(const accel::BackendSelection& stored,
                                               std::span<const accel::AcceleratorOperation> operations) {
  return resolve_or_cpu(stored, [&](std::optional<std::string_view> name) {
    return accel::select_backend_for_operations(name, operations);
  });
}

}  // namespace vantrel::neural::detail
