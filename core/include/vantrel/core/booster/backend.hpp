#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "vantrel/accel/backend.hpp"

namespace vantrel::core {

// Backend resolution for the engine's fits and predictions. Failures are ModelError (InvalidInput)
// carrying the accelerator's message unchanged.
accel::BackendSelection select_backend_for_operation(std::optional<std::string_view> name,
                                                     accel::AcceleratorOperation operation);
accel::BackendSelection select_backend_for_operations(std::optional<std::string_view> name,
                                                      std::span<const accel::AcceleratorOperation> operations);
// The selection of an absent name (never fails).
accel::BackendSelection default_backend_selection();

}  // namespace vantrel::core
