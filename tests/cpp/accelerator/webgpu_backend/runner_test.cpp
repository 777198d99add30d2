// The generic runner under faults the WebGPU implementation would otherwise treat as fatal.
#include "runner.hpp"
#include "test_support.hpp"

namespace vantrel::accel::webgpu_testing {
namespace {

using webgpu::detail::Binding;
using webgpu::detail::Launch;
using webgpu::detail::ReadBack;

using WebGpuRunner = WebGpuTest;

constexpr std::string_view copy_first = R"(
@group(0) @binding(0) var<storage, read> a: array<f32>;
@group(0) @binding(1) var<storage, read_write> b: array<f32>;
@compute @workgroup_size(1)
fn main() { b[0] = a[0]; }
)";

std::vector<std::vector<float>> run(std::string_view wgsl) {
  const std::vector<float> input = {7.0f, 8.0f};
  const std::vector<Binding> bindings = {webgpu::detail::generic_input("probe-input", std::span<const float>(input)),
                                         webgpu::detail::generic_output("probe-output", 2)};
  const ReadBack read_backs[] = {{1, 2}};
  Launch launch;
  launch.module_label = "probe";
  launch.wgsl = wgsl;
  return webgpu::detail::run_kernel(launch, bindings, read_backs);
}

TEST_F(WebGpuRunner, InvalidKernelsBecomeErrorsAndLeaveTheDeviceUsable) {
  const std::string not_wgsl = error_of([] { run("this is not WGSL"); });
  EXPECT_EQ(not_wgsl.rfind("WebGPU kernel probe failed: ", 0), 0u) << not_wgsl;
  // The shader writes a binding that the layout declares read-only.
  const std::string wrong_access = error_of([] {
    run("@group(0) @binding(0) var<storage, read_write> a: array<f32>;\n"
        "@group(0) @binding(1) var<storage, read_write> b: array<f32>;\n"
        "@compute @workgroup_size(1) fn main() { a[0] = b[0]; }");
  });
  EXPECT_EQ(wrong_access.rfind("WebGPU kernel probe failed: ", 0), 0u) << wrong_access;
  // Nothing of the failed calls was submitted; the next call runs normally, and an output array
  // starts at zero.
  EXPECT_EQ(run(copy_first), (std::vector<std::vector<float>>{{7.0f, 0.0f}}));
}

}  // namespace
}  // namespace vantrel::accel::webgpu_testing
