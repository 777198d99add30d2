// The generic runner under faults the WebGPU implementation would otherwise treat as fatal, and
// its stages of chunked dispatches.
#include <atomic>

#include "chunked_loops.hpp"
#include "runner.hpp"
#include "test_support.hpp"
#include "vantrel/accel/interrupt.hpp"

namespace vantrel::accel::webgpu_testing {
namespace {

using webgpu::detail::Binding;
using webgpu::detail::Launch;
using webgpu::detail::ReadBack;
using webgpu::detail::Stage;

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

// Invocation i counts the steps of a loop of lengths[i] steps, and the dispatches that saw the
// loop's first and its last part.
constexpr std::string_view count_steps = R"(
@group(0) @binding(0) var<storage, read> lengths: array<u32>;
@group(0) @binding(1) var<storage, read_write> counts: array<f32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  let i = gid.x;
  if (i >= arrayLength(&lengths)) { return; }
  let part = loop_part(7u, 7u + lengths[i]);
  if (!part.has_work) { return; }
  var steps = select(counts[3u * i], 0.0, part.first);
  for (var k = part.start; k < part.stop; k = k + 1u) { steps = steps + 1.0; }
  counts[3u * i] = steps;
  if (part.first) { counts[3u * i + 1u] = counts[3u * i + 1u] + 1.0; }
  if (part.last) { counts[3u * i + 2u] = counts[3u * i + 2u] + 1.0; }
}
)";

TEST_F(WebGpuRunner, ChunkedLoopsTakeEveryStepOnce) {
  // Software drivers end an invocation's loops after 65535 iterations in all; the chunks run
  // every step, whatever the loop lengths of the other invocations of the stage.
  const std::vector<std::uint32_t> lengths = {0, 1, 32767, 32768, 32769, 65535, 65536, 200001};
  const std::vector<Binding> bindings = {webgpu::detail::generic_input("probe-lengths", std::span(lengths)),
                                         webgpu::detail::generic_output("probe-counts", 3 * lengths.size())};
  const ReadBack read_backs[] = {{1, 3 * lengths.size()}};
  Launch launch;
  launch.module_label = "probe";
  launch.wgsl = count_steps;
  launch.stages = {webgpu::detail::spread_stage(lengths.size(), webgpu::detail::chunks_for(200001))};
  const auto counts = webgpu::detail::run_kernel(launch, bindings, read_backs)[0];
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    SCOPED_TRACE(lengths[i]);
    EXPECT_EQ(counts[3 * i], static_cast<float>(lengths[i]));
    EXPECT_EQ(counts[3 * i + 1], 1.0f);  // first
    EXPECT_EQ(counts[3 * i + 2], 1.0f);  // last
  }
}

// Stage "tally" adds one per dispatch and records whether its dispatches came in index order;
// stage "main" then reads what the first stage left.
constexpr std::string_view two_stages = R"(
@group(0) @binding(0) var<storage, read_write> tally: array<f32>;
@compute @workgroup_size(1)
fn tally_dispatch() {
  if (chunk_index() != u32(tally[0])) { tally[1] = tally[1] + 1.0; }
  tally[0] = tally[0] + 1.0;
}
@compute @workgroup_size(1)
fn main() { tally[2] = tally[0] * 2.0; }
)";

Launch tally_launch(std::uint64_t dispatches) {
  Launch launch;
  launch.module_label = "probe";
  launch.wgsl = two_stages;
  launch.stages = {webgpu::detail::single_stage(dispatches, "tally_dispatch"), webgpu::detail::single_stage()};
  return launch;
}

TEST_F(WebGpuRunner, StagesRunInOrderAcrossManyCommandBuffers) {
  // More dispatches than one command buffer records: the chunk records are rewritten between them.
  const std::vector<Binding> bindings = {webgpu::detail::generic_output("probe-tally", 3)};
  const ReadBack read_backs[] = {{0, 3}};
  for (const std::uint64_t dispatches : {1u, 17u, 3000u}) {
    SCOPED_TRACE(dispatches);
    const auto tally = webgpu::detail::run_kernel(tally_launch(dispatches), bindings, read_backs)[0];
    EXPECT_EQ(tally, (std::vector<float>{static_cast<float>(dispatches), 0.0f, 2.0f * dispatches}));
  }
}

std::atomic<int> polls{0};

TEST_F(WebGpuRunner, ARequestToStopEndsALongRunBetweenCommandBuffers) {
  const std::vector<Binding> bindings = {webgpu::detail::generic_output("probe-tally", 3)};
  const ReadBack read_backs[] = {{0, 3}};
  polls = 0;
  set_interrupt_poll([] { return ++polls >= 2; });
  bool interrupted = false;
  try {
    webgpu::detail::run_kernel(tally_launch(3000), bindings, read_backs);
  } catch (const Interrupted&) {
    interrupted = true;
  }
  set_interrupt_poll(nullptr);
  EXPECT_TRUE(interrupted);
  EXPECT_EQ(polls.load(), 2);
  // The device is left idle and usable.
  EXPECT_EQ(run(copy_first), (std::vector<std::vector<float>>{{7.0f, 0.0f}}));
}

}  // namespace
}  // namespace vantrel::accel::webgpu_testing
