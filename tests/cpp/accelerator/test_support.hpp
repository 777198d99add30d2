#pragma once

#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "vantrel/accel/backend.hpp"
#include "vantrel/accel/matrix.hpp"
#include "matrix_rows.hpp"

namespace vantrel::accel::testing {

inline constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

inline BackendSelection selection_of(std::string selected) {
  return BackendSelection{"cpu", std::move(selected), {"cpu"}};
}

inline BackendSelection cpu_selection() { return selection_of("cpu"); }

// The message of the AcceleratorError `call` throws, or a marker when it throws none.
inline std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const AcceleratorError& error) {
    return error.what();
  }
  return "<no error>";
}

}  // namespace vantrel::accel::testing
