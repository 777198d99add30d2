#pragma once

#include <optional>

#include "vantrel/accel/backend.hpp"

namespace vantrel::neural::detail {

// A selection read back from an artifact, resolved again on this machine: the stored request
// when this machine can serve it (for `operation` when given), otherwise the CPU, the stored
// request kept as the record of what was asked for.
accel::BackendSelection resolve_stored_backend(const accel::BackendSelection& stored,
                                               std::optional<accel::AcceleratorOperation> operation);

}  // namespace vantrel::neural::detail
