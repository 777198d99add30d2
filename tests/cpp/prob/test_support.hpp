#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/prob/error.hpp"
#include "vantrel/prob/validation.hpp"

namespace vantrel::prob::testing {

using Values = std::vector<double>;
using Table = std::vector<std::vector<double>>;

inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double inf = std::numeric_limits<double>::infinity();

// One row each for training and calibration, the test rows from 2 on.
inline const ConformalSplitLayout layout{1, 1, 2, 2};

// The message of the ProbError `call` throws, or "<no error>".
inline std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const ProbError& error) {
    return error.message();
  }
  return "<no error>";
}

// One row of a validation table: what the call is, and the sentence it must fail with.
struct MessageCase {
  std::string label;
  std::function<void()> call;
  std::string message;
};

inline void expect_messages(const std::vector<MessageCase>& cases) {
  for (const MessageCase& c : cases) EXPECT_EQ(error_of(c.call), c.message) << c.label;
}

}  // namespace vantrel::prob::testing

namespace vantrel::prob::testing {

inline const std::string unknown_backend =
    "unknown compute backend \"nope\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu";

// Reproducible values in [low, high).
inline Values uniform_values(std::size_t n, unsigned seed, double low, double high) {
  Values out(n);
  std::uint64_t state = seed * 0x9e3779b97f4a7c15ull + 1;
  for (double& v : out) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    v = low + (high - low) * static_cast<double>(state >> 11) * 0x1.0p-53;
  }
  return out;
}

// Near equality relative to the magnitude, for sums whose grouping differs from a plain loop.
inline void expect_close(double actual, double expected, double relative = 1e-12) {
  EXPECT_NEAR(actual, expected, relative * std::max(1.0, std::fabs(expected)));
}

}  // namespace vantrel::prob::testing
