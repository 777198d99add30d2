// Failure texts of every Metal operation, and the state each failure leaves behind.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "metal_fixture.hpp"
#include "metal_operation_table.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::metal::testing {
namespace {

using Failures = MetalStandInTest;

std::string failure_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const AcceleratorError& error) {
    return error.what();
  }
  return "<no failure>";
}

TEST_F(Failures, EveryOperationWithoutADeviceAndAgainOnceOneAppears) {
  options().no_device = true;
  for (const MetalOperationCase& operation : metal_operation_cases()) {
    SCOPED_TRACE(operation.name);
    EXPECT_EQ(failure_of(operation.run), "no Metal device is available");
    EXPECT_EQ(failure_of(operation.run), "no Metal device is available");
  }
  EXPECT_EQ(state().compilations, 0);
  EXPECT_EQ(state().buffers_created, 0);

  // Nothing was remembered: every operation tries again and now succeeds.
  options().no_device = false;
  for (const MetalOperationCase& operation : metal_operation_cases()) {
    SCOPED_TRACE(operation.name);
    EXPECT_EQ(failure_of(operation.run), "<no failure>");
  }
}

TEST_F(Failures, ThisPlatformHasNoDeviceAndDoesNotListMetal) {
  install_device_provider(nullptr);
  EXPECT_FALSE(metal::device_available());
  const auto available = list_available_backends();
  EXPECT_EQ(std::count(available.begin(), available.end(), "metal"), 0);
  for (const MetalOperationCase& operation : metal_operation_cases()) {
    SCOPED_TRACE(operation.name);
    EXPECT_EQ(failure_of(operation.run), "no Metal device is available");
  }
}

TEST_F(Failures, PairScoresWithoutPairsNeedNoDevice) {
  options().no_device = true;
  EXPECT_TRUE(metal::pair_scores(std::vector<float>{}, 0, 0, {}).empty());
}

TEST_F(Failures, CompilationLoadAndPipelineTexts) {
  for (const MetalOperationCase& operation : metal_operation_cases()) {
    SCOPED_TRACE(operation.name);
    discard_thread_contexts();

    options() = {};
    options().compile_error = "syntax error at line 3";
    EXPECT_EQ(failure_of(operation.run), operation.compile_prefix + "syntax error at line 3");

    options() = {};
    options().missing_function = operation.loaded_function;
    EXPECT_EQ(failure_of(operation.run),
              operation.load_prefix + "Function '" + operation.loaded_function + "' does not exist");

    options() = {};
    options().pipeline_error = "too many registers";
    options().pipeline_error_for = operation.loaded_function;
    EXPECT_EQ(failure_of(operation.run), operation.pipeline_prefix + "too many registers");

    // Warnings alone do not stop a library from being used.
    options() = {};
    options().compile_warning = "unused variable";
    EXPECT_EQ(failure_of(operation.run), "<no failure>");
  }
  options() = {};
}

TEST_F(Failures, CommandBufferErrorIsReportedInsteadOfStaleResults) {
  options().command_buffer_error = "GPU hang";
  for (const MetalOperationCase& operation : metal_operation_cases()) {
    SCOPED_TRACE(operation.name);
    EXPECT_EQ(failure_of(operation.run), "Metal command buffer failed: GPU hang");
  }
}

TEST_F(Failures, FailedOptimizerStepsLeaveTheCallersArraysAlone) {
  options().command_buffer_error = "GPU hang";
  std::vector<float> p = {1, 2}, m = {0.5f, 0.5f}, v = {0.25f, 0.25f};
  const auto p0 = p, m0 = m, v0 = v;
  EXPECT_ANY_THROW(metal::adamw(p, m, v, std::vector<float>{1, 1}, 0.1f, 0.0f, 3));
  EXPECT_EQ(p, p0);
  EXPECT_EQ(m, m0);
  EXPECT_EQ(v, v0);

  std::vector<float> mlp(4, 0.25f);
  const auto mlp0 = mlp;
  EXPECT_ANY_THROW(metal::train_tanh_mlp(std::vector<float>{1}, 1, 1, std::vector<float>{1}, 1,
                                         0.1f, 1, mlp));
  EXPECT_EQ(mlp, mlp0);
}

TEST_F(Failures, BufferThatCannotBeCreated) {
  options().failing_buffer = 0;
  EXPECT_EQ(failure_of([] {
              metal::dense_layer(std::vector<float>{1, 2}, 1, 2, std::vector<float>{1, 1},
                                 std::vector<float>{0});
            }),
            "failed to create a Metal buffer of 8 bytes");
  // A reusable slot that cannot grow fails the same way.
  options().failing_buffer = state().buffers_created + 2;
  const std::vector<float> values = {1, 2, 0};
  const std::vector<std::uint8_t> opcodes = {0, 0, 2};
  const std::vector<std::uint32_t> left = {0, 0, 0}, right = {0, 0, 1};
  EXPECT_EQ(failure_of([&] { metal::scalar_graph({values, opcodes, left, right}); }),
            "failed to create a Metal buffer of 12 bytes");
}

TEST_F(Failures, ScalarGraphInferenceThatOverflows) {
  const std::vector<float> values = {100, 0};
  const std::vector<std::uint8_t> opcodes = {0, 6};
  const std::vector<std::uint32_t> left = {0, 0}, right = {0, 0};
  EXPECT_EQ(failure_of([&] { metal::scalar_graph({values, opcodes, left, right}); }),
            "Metal scalar-graph inference produced a non-finite value");
}

TEST_F(Failures, ScalarGraphOptimizerThatDiverges) {
  // loss = p * 1e30 * 1e30 overflows, and so do its gradient and the moments.
  const std::vector<float> values = {1, 1e30f, 0, 0};
  const std::vector<std::uint8_t> opcodes = {1, 0, 3, 3};
  const std::vector<std::uint32_t> left = {0, 0, 0, 2}, right = {0, 0, 1, 1};
  const std::vector<std::uint32_t> slots = {0, 0, 0, 0};
  std::vector<float> p = {1}, m = {0}, v = {0};
  EXPECT_EQ(failure_of([&] {
              metal::scalar_graph_train_step({values, opcodes, left, right},
                                             {slots, 3, p, m, v, 0.1f, 0.0f, 1});
            }),
            "Metal scalar-graph optimizer produced non-finite state");
  EXPECT_EQ(p, std::vector<float>{1});
  EXPECT_EQ(m, std::vector<float>{0});
  EXPECT_EQ(v, std::vector<float>{0});
}

}  // namespace
}  // namespace vantrel::accel::metal::testing
