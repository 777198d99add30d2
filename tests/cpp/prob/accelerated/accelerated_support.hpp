#pragma once

#include <algorithm>
#include <cmath>
#include <string>

#include "test_support.hpp"
#include "vantrel/accel/backend.hpp"

namespace vantrel::prob::testing {

// Every accelerated path runs here on WebGPU; machines without an adapter skip.
class WebGpuPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto names = accel::list_available_backends();
    if (std::find(names.begin(), names.end(), "webgpu") == names.end()) GTEST_SKIP() << "no WebGPU adapter";
  }
};

// Values on a grid of 1/256 steps, exact in single precision, so differences keep their sign.
inline Values grid_values(std::size_t n, unsigned seed, double low, double high) {
  Values v = uniform_values(n, seed, low, high);
  for (double& x : v) x = std::round(x * 256.0) / 256.0;
  return v;
}

}  // namespace vantrel::prob::testing
