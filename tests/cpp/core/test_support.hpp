#pragma once

#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/core/error.hpp"
#include "vantrel/core/tree/routing.hpp"

namespace vantrel::core::testing {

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

}  // namespace vantrel::core::testing
