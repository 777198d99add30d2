#pragma once

// A backend selection read back from a stored model, resolved again on this machine: the stored
// selection itself, unchanged, when this machine runs its selected backend for the model's operation
// set (for a stored "auto", when "auto" chooses that backend here too: never a software adapter);
// otherwise "auto"'s choice here for a stored "auto", or the CPU with the stored request kept as the
// record of what was asked for. Shared by every graph and market model reader.

#include <span>

#include "vantrel/accel/backend.hpp"

namespace vantrel::geo_st {

accel::BackendSelection reresolve_stored_backend(const accel::BackendSelection& stored,
                                                 std::span<const accel::AcceleratorOperation> operations);

}  // namespace vantrel::geo_st
