#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "test_support.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/accel/workload.hpp"

namespace vantrel::accel::webgpu_testing {
namespace {

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

using WebGpuDevice = WebGpuTest;

TEST_F(WebGpuDevice, IsListedAndSelectable) {
  const std::vector<std::string> names = list_available_backends();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "cpu");
  EXPECT_EQ(names.back(), "webgpu");
  const BackendSelection selection = resolve_backend_selection("WebGPU");
  EXPECT_EQ(selection.requested, "webgpu");
  EXPECT_EQ(selection.selected, "webgpu");
  EXPECT_EQ(list_available_devices().back(), (AvailableBackend{"webgpu", webgpu::device_kind()}));
}

// Without a GPU the adapter is a software rasterizer: "auto" stays on our own CPU kernels, and
// "webgpu" named explicitly still runs the WebGPU kernels on it.
TEST_F(WebGpuDevice, AutoPassesOverASoftwareAdapter) {
  if (webgpu::device_kind() != DeviceKind::Cpu) GTEST_SKIP() << "the adapter here is a hardware GPU";
  EXPECT_EQ(default_backend_selection().selected, "cpu");
  EXPECT_EQ(select_backend_for_operation("auto", AcceleratorOperation::Dense).selected, "cpu");
  const std::vector<float> features = {1.0f, 2.0f};
  const std::vector<float> weights = {3.0f};
  const std::vector<float> biases = {0.5f};
  EXPECT_EQ(webgpu::dense_layer(features, 2, 1, weights, biases), (std::vector<float>{3.5f, 6.5f}));
  const AcceleratorDispatchReport report = accelerator_dispatch_report("webgpu", 64);
  EXPECT_EQ(report.selected, "webgpu");
  EXPECT_TRUE(report.accelerated);
}

TEST_F(WebGpuDevice, DispatchReportChecksumsMatch) {
  struct Case {
    std::size_t len;
    double expected;
  };
  // One element, exactly one workgroup, and a length past the usual acceleration threshold.
  for (const Case& c : {Case{1, 0.0}, Case{64, 4032.0}, Case{20000, 19999.0 * 20000.0}}) {
    const AcceleratorDispatchReport report = webgpu::dispatch_report(webgpu_selection(), c.len);
    EXPECT_EQ(report.operation, "vector_add_f32");
    EXPECT_EQ(report.len, c.len);
    EXPECT_EQ(report.checksum, c.expected) << c.len;
    EXPECT_EQ(report.expected_checksum, c.expected) << c.len;
    EXPECT_TRUE(report.accelerated);
    EXPECT_GE(report.elapsed_ms, 0.0);
  }
  const AcceleratorDispatchReport through_entry = accelerator_dispatch_report("webgpu", 64);
  EXPECT_EQ(through_entry.selected, "webgpu");
  EXPECT_EQ(through_entry.checksum, 4032.0);
}

TEST_F(WebGpuDevice, ConcurrentCallsShareTheDevice) {
  // Calls from several threads interleave on the one queue; each must get its own result.
  constexpr int threads = 6;
  std::vector<std::vector<float>> results(threads);
  std::vector<std::string> errors(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([t, &results, &errors] {
      const std::vector<float> features(40, static_cast<float>(t));
      const std::vector<float> weights(4 * 3, 1.0f);
      const std::vector<float> biases(3, 0.5f);
      try {
        results[t] = webgpu::dense_layer(features, 10, 4, weights, biases);
      } catch (const std::exception& error) {
        errors[t] = error.what();
      }
    });
  }
  for (auto& thread : pool) thread.join();
  for (int t = 0; t < threads; ++t) {
    ASSERT_EQ(errors[t], "") << t;
    ASSERT_EQ(results[t].size(), 30u);
    for (float value : results[t]) EXPECT_EQ(value, 4.0f * static_cast<float>(t) + 0.5f);
  }
}

// Runs in a child process whose library setting names a missing file (see the next test).
TEST(WebGpuWithoutLibrary, EveryKernelRefuses) {
  if (std::getenv("VANTREL_WGPU_EXPECT_UNAVAILABLE") == nullptr) GTEST_SKIP() << "runs in a child process";
  EXPECT_FALSE(listed(list_available_backends(), "webgpu"));
  const std::string unavailable = "failed to initialize the shared WebGPU device";
  const std::vector<float> one = {1.0f};
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(error_of([&] { webgpu::dense_layer(one, 1, 1, one, one); }), unavailable);
    EXPECT_EQ(error_of([&] { webgpu::dispatch_report(webgpu_selection(), 1); }), unavailable);
  }
  // A stored selection naming webgpu reaches the kernel, which refuses without falling back.
  const std::vector<std::vector<float>> rows = {{1.0f}};
  EXPECT_EQ(error_of([&] { accelerator_dense_layer(webgpu_selection(), matrix_from_rows(rows).view(), one, one); }), unavailable);
  EXPECT_NE(error_of([&] { resolve_backend_selection("webgpu"); })
                .find("requested compute backend \"webgpu\" is not available in this build"),
            std::string::npos);
  // A refused in-place update leaves the caller's state as it was.
  std::vector<float> p = {1.0f}, m = {0.5f}, v = {0.25f};
  EXPECT_EQ(error_of([&] { webgpu::adamw(p, m, v, one, 0.1f, 0.0f, 1); }), unavailable);
  EXPECT_EQ(p[0], 1.0f);
  EXPECT_EQ(m[0], 0.5f);
  EXPECT_EQ(v[0], 0.25f);
  // No pairs: nothing to compute, so no device is needed.
  EXPECT_TRUE(webgpu::pair_scores({}, 0, 0, {}).empty());
}

TEST(WebGpuWithoutLibrary, IsReportedUnavailableNotFatal) {
  if (std::getenv("VANTREL_WGPU_EXPECT_UNAVAILABLE") != nullptr) GTEST_SKIP();
  const std::string command =
      "VANTREL_WGPU_LIBRARY=/nonexistent/libwgpu_native-release.so VANTREL_WGPU_EXPECT_UNAVAILABLE=1 "
      "/proc/" + std::to_string(getpid()) + "/exe --gtest_filter=WebGpuWithoutLibrary.EveryKernelRefuses 2>&1";
  FILE* child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, child) != nullptr) output += buffer;
  const int status = pclose(child);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace vantrel::accel::webgpu_testing
