#pragma once

#include <optional>
#include <span>

#include "vantrel/accel/backend.hpp"

namespace vantrel::neural::detail {

// A selection read back from an artifact, resolved again on this machine: the stored request
// when this machine can serve it (for `operation` when given), otherwise the CPU, the stored
// request kept as the record of what was asked for.
accel::BackendSelection resolve_stored_backend(const accel::BackendSelection& stored,
                                               std::optional<accel::AcceleratorOperation> operation);
// The same for a selection that must serve every operation of a set.
accel::BackendSelection resolve_stored_backend(const accel::BackendSelection& stored,
                                               std::span<const accel::AcceleratorOperation> operations);

}  // namespace vantrel::neural::detail
