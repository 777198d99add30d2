// Per-thread contexts, reusable buffer slots and autorelease pools.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "metal_backend/buffer_slots.hpp"
#include "metal_fixture.hpp"
#include "metal_operation_table.hpp"
#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::metal::testing {
namespace {

using Contexts = MetalStandInTest;

void dense_call() {
  metal::dense_layer(std::vector<float>{1, 2}, 1, 2, std::vector<float>{1, 1},
                     std::vector<float>{0});
}

TEST_F(Contexts, CompiledOncePerThreadAndReleasedWhenTheThreadEnds) {
  dense_call();
  dense_call();
  EXPECT_EQ(state().compilations, 1);
  EXPECT_EQ(state().devices, 1);

  std::thread other([] {
    dense_call();
    dense_call();
  });
  other.join();
  EXPECT_EQ(state().compilations, 2);
  EXPECT_EQ(state().devices, 2);

  // Only the per-call buffers were ever released; the finished thread's context is gone too.
  EXPECT_EQ(state().live_buffers, 0);
}

TEST_F(Contexts, ThreadsUseTheirOwnContextsAndSlots) {
  const std::vector<float> values = {1, 2, 0};
  const std::vector<std::uint8_t> opcodes = {0, 0, 3};
  const std::vector<std::uint32_t> left = {0, 0, 0}, right = {0, 0, 1};
  auto work = [&] {
    for (int i = 0; i < 3; ++i) {
      dense_call();
      EXPECT_EQ(metal::scalar_graph({values, opcodes, left, right}), (std::vector<float>{1, 2, 2}));
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();
  // Each thread compiled its two kernels once, on its own device.
  EXPECT_EQ(state().compilations, 8);
  EXPECT_EQ(state().devices, 8);
  // The scalar graph's slot buffers went with their threads.
  EXPECT_EQ(state().live_buffers, 0);
}

TEST_F(Contexts, ContextsKeepTheirKernelsOperationsWithoutContextsCompileEveryCall) {
  // Dense, affine, pair scores and both scalar-graph operations keep their compiled kernels.
  const std::vector<std::string> kept = {"dense layer", "affine scores", "pair scores",
                                         "scalar graph", "scalar graph training"};
  for (const MetalOperationCase& operation : metal_operation_cases()) {
    SCOPED_TRACE(operation.name);
    const int before = state().compilations;
    operation.run();
    operation.run();
    const bool has_context =
        std::find(kept.begin(), kept.end(), operation.name) != kept.end();
    // The backward diffusion pass compiles two kernels per call.
    const int per_call = operation.name == "csr diffusion backward" ? 2 : 1;
    EXPECT_EQ(state().compilations - before, has_context ? 1 : 2 * per_call);
  }
}

TEST_F(Contexts, FailedCompilationLeavesTheContextEmpty) {
  options().compile_error = "boom";
  EXPECT_THROW(dense_call(), AcceleratorError);
  EXPECT_FALSE(thread_contexts().dense.kernel.has_value());
  options().compile_error.clear();
  dense_call();
  dense_call();
  EXPECT_EQ(state().compilations, 2);
  EXPECT_TRUE(thread_contexts().dense.kernel.has_value());
}

TEST_F(Contexts, AutoreleasePoolsAroundTheOperationsThatUseThem) {
  const std::vector<std::string> pooled = {"csr diffusion", "csr diffusion backward",
                                           "csr row softmax", "csr row softmax backward",
                                           "adamw", "layer norm", "scalar graph",
                                           "scalar graph training"};
  for (const MetalOperationCase& operation : metal_operation_cases()) {
    SCOPED_TRACE(operation.name);
    const int before = state().pool_pushes;
    operation.run();
    const bool expected = std::find(pooled.begin(), pooled.end(), operation.name) != pooled.end();
    EXPECT_EQ(state().pool_pushes - before, expected ? 1 : 0);
    EXPECT_EQ(state().pool_pushes, state().pool_pops);
  }
  // Popped on failure as well.
  options().command_buffer_error = "lost";
  EXPECT_THROW(metal::layer_norm(std::vector<float>{1}, 1, 1, std::vector<float>{1},
                                 std::vector<float>{0}),
               AcceleratorError);
  EXPECT_EQ(state().pool_pushes, state().pool_pops);
}

TEST_F(Contexts, SlotsGrowButNeverShrink) {
  std::shared_ptr<Device> device = provider_->create_system_default_device();
  BufferSlots slots(2);
  const std::vector<float> four(4, 1.0f), two = {7.0f, 8.0f}, eight(8, 2.0f);

  auto first = slots.fill(*device, 0, std::span<const float>(four));
  Buffer* original = first.get();
  EXPECT_EQ(first->length(), 16u);
  first.reset();

  // Less data keeps the larger buffer; the bytes past the data stay as they were.
  auto smaller = slots.fill(*device, 0, std::span<const float>(two));
  EXPECT_EQ(smaller.get(), original);
  const float* contents = static_cast<const float*>(smaller->contents());
  EXPECT_EQ(contents[0], 7.0f);
  EXPECT_EQ(contents[2], 1.0f);
  smaller.reset();

  // More data gets a new buffer of exactly its size; the old one is released.
  const int live = state().live_buffers;
  auto larger = slots.fill(*device, 0, std::span<const float>(eight));
  EXPECT_NE(larger.get(), original);
  EXPECT_EQ(larger->length(), 32u);
  EXPECT_EQ(state().live_buffers, live);

  // Empty data still gets a buffer, of one byte.
  auto empty = slots.fill(*device, 1, std::span<const float>());
  EXPECT_EQ(empty->length(), 1u);
}

TEST_F(Contexts, TrainingLoopAllocatesOnlyWhenTheGraphGrows) {
  const std::vector<float> values = {1, 2, 0};
  const std::vector<std::uint8_t> opcodes = {1, 0, 3};
  const std::vector<std::uint32_t> left = {0, 0, 0}, right = {0, 0, 1}, slots = {0, 0, 0};
  std::vector<float> p = {1}, m = {0}, v = {0};
  auto step = [&](std::uint32_t t) {
    metal::scalar_graph_train_step({values, opcodes, left, right}, {slots, 2, p, m, v, 0.01f, 0.0f, t});
  };
  step(1);
  const int after_first = state().buffers_created;
  EXPECT_EQ(after_first, 16);
  for (std::uint32_t t = 2; t <= 5; ++t) step(t);
  EXPECT_EQ(state().buffers_created, after_first);
  EXPECT_EQ(state().compilations, 1);

  // A larger graph grows the slots it fills with more data, nothing else.
  const std::vector<float> values4 = {1, 2, 0, 0};
  const std::vector<std::uint8_t> opcodes4 = {1, 0, 3, 5};
  const std::vector<std::uint32_t> left4 = {0, 0, 0, 2}, right4 = {0, 0, 1, 0}, slots4 = {0, 0, 0, 0};
  metal::scalar_graph_train_step({values4, opcodes4, left4, right4}, {slots4, 3, p, m, v, 0.01f, 0.0f, 6});
  // values, opcodes, left, right, schedule, level offsets, node gradients, parameter ids.
  EXPECT_EQ(state().buffers_created, after_first + 8);
}

}  // namespace
}  // namespace vantrel::accel::metal::testing
