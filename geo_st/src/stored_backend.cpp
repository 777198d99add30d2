#include "vantrel/geo_st/stored_backend.hpp"

#include <optional>
#include <string_view>

#include "vantrel/accel/error.hpp"

namespace vantrel::geo_st {

accel::BackendSelection reresolve_stored_backend(const accel::BackendSelection& stored,
                                                 std::span<const accel::AcceleratorOperation> operations) {
  // A stored request that names nothing this machine knows is served by the CPU like any other
  // request it cannot serve.
  const std::optional<std::string_view> requested =
      stored.requested.empty() ? std::nullopt : std::optional<std::string_view>(stored.requested);
  try {
    return accel::select_backend_for_operations(requested, operations);
  } catch (const accel::AcceleratorError&) {
    accel::BackendSelection fallback = accel::resolve_backend_selection("cpu");
    if (requested) fallback.requested = stored.requested;
    return fallback;
  }
}

}  // namespace vantrel::geo_st
