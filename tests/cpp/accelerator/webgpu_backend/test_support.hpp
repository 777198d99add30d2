#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/accel/backend.hpp"
#include "vantrel/accel/error.hpp"
#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::webgpu_testing {

// Every test needs a WebGPU adapter; machines without one skip instead of failing.
class WebGpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!webgpu::device_available()) GTEST_SKIP() << "no WebGPU adapter on this machine";
  }
};

inline BackendSelection webgpu_selection() { return BackendSelection{"webgpu", "webgpu", {"cpu", "webgpu"}}; }

inline std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const AcceleratorError& error) {
    return error.what();
  }
  return "<no error>";
}

inline std::vector<float> random_floats(std::size_t n, std::uint32_t seed, float low = -1.0f, float high = 1.0f) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> dist(low, high);
  std::vector<float> values(n);
  for (auto& v : values) v = dist(engine);
  return values;
}

inline std::vector<double> random_doubles(std::size_t n, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> values(n);
  for (auto& v : values) v = dist(engine);
  return values;
}

// GPU single-precision results against the CPU reference: the GPU may sum in another order,
// fuse operations and use its own exp/tanh, so agreement is to a few single-precision ulps of
// the magnitudes involved.
template <typename A, typename B>
void expect_close(const std::vector<A>& gpu, const std::vector<B>& cpu, double relative = 1e-4,
                  double absolute = 1e-5) {
  ASSERT_EQ(gpu.size(), cpu.size());
  for (std::size_t i = 0; i < gpu.size(); ++i) {
    const double expected = static_cast<double>(cpu[i]);
    const double tolerance = absolute + relative * std::abs(expected);
    ASSERT_NEAR(static_cast<double>(gpu[i]), expected, tolerance) << "at index " << i;
  }
}

// A random CSR graph: every row gets 0..max_degree edges (some rows empty), sources may repeat.
struct Csr {
  std::vector<std::uint32_t> indptr;
  std::vector<std::uint32_t> indices;
  std::vector<float> weights;
};

inline Csr random_csr(std::size_t nodes, std::size_t max_degree, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<std::size_t> degree(0, max_degree);
  std::uniform_int_distribution<std::uint32_t> source(0, static_cast<std::uint32_t>(nodes - 1));
  std::uniform_real_distribution<float> weight(0.0f, 1.0f);
  Csr csr;
  csr.indptr.push_back(0);
  for (std::size_t n = 0; n < nodes; ++n) {
    const std::size_t d = degree(engine);
    for (std::size_t k = 0; k < d; ++k) {
      csr.indices.push_back(source(engine));
      csr.weights.push_back(weight(engine));
    }
    csr.indptr.push_back(static_cast<std::uint32_t>(csr.indices.size()));
  }
  return csr;
}

}  // namespace vantrel::accel::webgpu_testing
