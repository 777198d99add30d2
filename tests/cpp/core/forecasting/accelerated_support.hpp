#pragma once

// Shared by the tests that run forecasting paths on the accelerator.

#include <string>

#include "vantrel/accel/backend.hpp"

namespace vantrel::forecasting::testing {

// The accelerator is named explicitly: "auto" passes over a software adapter, which still runs
// these kernels when asked for by name.
inline std::string accelerated_backend() { return accel::list_available_backends().back(); }

}  // namespace vantrel::forecasting::testing
