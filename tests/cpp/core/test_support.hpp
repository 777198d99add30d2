#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/core/error.hpp"
#include "vantrel/core/tree/routing.hpp"

namespace vantrel::core::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// The InvalidInput message a call throws, or "<no error>".
inline std::string invalid_input_message(const std::function<void()>& call) {
  try {
    call();
  } catch (const ModelError& error) {
    EXPECT_EQ(error.kind(), ModelErrorKind::InvalidInput) << error.what();
    return error.message();
  }
  return "<no error>";
}

// Views over owned id columns, as the array paths take them.
inline std::vector<IdColumnView> views(const std::vector<std::vector<std::uint64_t>>& columns) {
  return std::vector<IdColumnView>(columns.begin(), columns.end());
}

// Equal to within 1e-12 relative to the expected magnitude (absolute below 1).
inline void expect_close(double actual, double expected, std::string_view what) {
  EXPECT_NEAR(actual, expected, 1e-12 * std::max(1.0, std::fabs(expected))) << what;
}

}  // namespace vantrel::core::testing
