// Host-side preparation and the launch shapes the kernels are encoded with.
#include <cmath>
#include <vector>

#include "metal_backend/host_layout.hpp"
#include "metal_backend/kernel_sources.hpp"
#include "metal_fixture.hpp"
#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::metal::testing {
namespace {

TEST(MetalHostLogic, LevelScheduleGroupsNodesByDepth) {
  // 0, 1 leaves; 2 = add(0, 1); 3 = tanh(2); 4 = exp(0); 5 = mul(3, 4); 6 = leaf; 7 = max(6, 1)
  const std::vector<std::uint8_t> opcodes = {0, 1, 2, 5, 6, 3, 0, 10};
  const std::vector<std::uint32_t> left = {9, 9, 0, 2, 0, 3, 9, 6};
  const std::vector<std::uint32_t> right = {9, 9, 1, 99, 99, 4, 9, 1};
  const LevelSchedule levels = scalar_graph_levels(opcodes, left, right);
  EXPECT_EQ(levels.schedule, (std::vector<std::uint32_t>{2, 4, 7, 3, 5}));
  EXPECT_EQ(levels.offsets, (std::vector<std::uint32_t>{0, 0, 3, 4}));
  EXPECT_EQ(levels.level_size(0), 0u);
  EXPECT_EQ(levels.level_size(1), 3u);
  EXPECT_EQ(levels.level_size(3), 1u);

  const LevelSchedule leaves = scalar_graph_levels(std::vector<std::uint8_t>{0, 1},
                                                   std::vector<std::uint32_t>{5, 5},
                                                   std::vector<std::uint32_t>{5, 5});
  EXPECT_TRUE(leaves.schedule.empty());
  EXPECT_EQ(leaves.offsets, (std::vector<std::uint32_t>{0}));
}

TEST(MetalHostLogic, TransposedGraphKeepsScanOrder) {
  // Row 0: edges to 2, 1; row 1: none; row 2: edges to 2, 0, 2.
  const std::vector<std::uint32_t> indptr = {0, 2, 2, 5};
  const std::vector<std::uint32_t> indices = {2, 1, 2, 0, 2};
  const std::vector<float> weights = {1, 2, 3, 4, 5};
  EXPECT_EQ(csr_edge_rows(indptr), (std::vector<std::uint32_t>{0, 0, 2, 2, 2}));
  const CsrGraph transposed = transpose_csr(indptr, indices, weights);
  EXPECT_EQ(transposed.indptr, (std::vector<std::uint32_t>{0, 1, 2, 5}));
  EXPECT_EQ(transposed.indices, (std::vector<std::uint32_t>{2, 0, 0, 2, 2}));
  EXPECT_EQ(transposed.weights, (std::vector<float>{4, 2, 1, 3, 5}));
}

TEST(MetalHostLogic, BiasCorrections) {
  EXPECT_EQ(integer_power_correction(0.9f, 1), 1.0f - 0.9f);
  EXPECT_EQ(integer_power_correction(0.9f, 2), 1.0f - 0.9f * 0.9f);
  EXPECT_EQ(integer_power_correction(0.9f, 5), 1.0f - 0.9f * ((0.9f * 0.9f) * (0.9f * 0.9f)));
  EXPECT_EQ(real_power_correction(0.999f, 3), 1.0f - std::pow(0.999f, 3.0f));
  EXPECT_NEAR(integer_power_correction(0.999f, 2147483647u), 1.0f, 1e-6f);
}

TEST(MetalHostLogic, KernelTextsAreMetalSourcesNamingTheirFunctions) {
  const std::pair<std::string_view, const char*> texts[] = {
      {sources::dense_layer(), "dense_layer_f32"},
      {sources::affine_scores(), "affine_scores_f32"},
      {sources::pair_scores(), "pair_sigmoid_scores_f32"},
      {sources::csr_diffusion(), "csr_diffusion_f32"},
      {sources::csr_edge_gradients(), "csr_edge_grad_f32"},
      {sources::csr_softmax(), "csr_softmax"},
      {sources::csr_softmax_backward(), "csr_softmax_backward"},
      {sources::layer_norm(), "layer_norm"},
      {sources::adamw(), "adamw"},
      {sources::tanh_mlp_training(), "train_tanh_mlp_f32"},
      {sources::vector_add(), "vector_add_f32"},
      {sources::scalar_graph(), "evaluate_scalar_graph_f32"},
      {sources::scalar_graph_training(), "adamw_scalar_graph_f32"},
  };
  for (const auto& [text, function] : texts) {
    EXPECT_EQ(text.substr(0, 24), "#include <metal_stdlib>\n") << function;
    EXPECT_NE(text.find(std::string("kernel void ") + function + "("), std::string_view::npos)
        << function;
  }
  // The training library starts with the evaluation kernel.
  EXPECT_EQ(sources::scalar_graph_training().substr(0, sources::scalar_graph().size()),
            sources::scalar_graph());
}

using LaunchShapes = MetalStandInTest;

TEST_F(LaunchShapes, ThreadgroupsAreOneExecutionWidthWide) {
  options().thread_execution_width = 4;
  metal::dense_layer(std::vector<float>(6 * 2, 1.0f), 6, 2, std::vector<float>(2 * 3, 1.0f),
                     std::vector<float>(3, 0.0f));
  metal::dense_layer(std::vector<float>(2, 1.0f), 1, 2, std::vector<float>(2, 1.0f),
                     std::vector<float>(1, 0.0f));
  options().thread_execution_width = 0;  // a pipeline reporting 0 counts as 1
  metal::layer_norm(std::vector<float>(3, 1.0f), 3, 1, std::vector<float>{1}, std::vector<float>{0});
  const auto log = state().dispatch_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].grid.width, 6u);
  EXPECT_EQ(log[0].grid.height, 3u);
  EXPECT_EQ(log[0].threadgroup.width, 4u);
  EXPECT_EQ(log[1].grid.width, 1u);
  EXPECT_EQ(log[1].threadgroup.width, 1u);
  EXPECT_EQ(log[2].function, "layer_norm");
  EXPECT_EQ(log[2].threadgroup.width, 1u);
}

TEST_F(LaunchShapes, ScalarGraphLevelsInOneCommandBuffer) {
  // [constant 2, parameter, multiply(0, 1), tanh(2)], loss at node 3.
  const std::vector<float> values = {2, 0.5f, 0, 0};
  const std::vector<std::uint8_t> opcodes = {0, 1, 3, 5};
  const std::vector<std::uint32_t> left = {0, 0, 0, 2}, right = {0, 0, 1, 0};
  const std::vector<std::uint32_t> slots = {0, 0, 0, 0};
  std::vector<float> p = {0.5f, 0.0f}, m(2, 0.0f), v(2, 0.0f);
  metal::scalar_graph_train_step({values, opcodes, left, right},
                                 {slots, 3, p, m, v, 0.1f, 0.0f, 1});
  EXPECT_EQ(state().command_buffers, 1);
  const auto log = state().dispatch_log();
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"evaluate_scalar_graph_f32", 4}, {"evaluate_scalar_graph_f32", 8},
      {"backward_scalar_graph_f32", 8}, {"backward_scalar_graph_f32", 4},
      {"gather_parameter_gradients_f32", 0}, {"adamw_scalar_graph_f32", 0}};
  ASSERT_EQ(log.size(), expected.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].function, expected[i].first) << i;
    if (i < 4) {
      // The level offsets are bound 4*k bytes in, so the kernel reads entry k.
      EXPECT_EQ(log[i].offsets.at(5), expected[i].second) << i;
      EXPECT_EQ(log[i].grid.width, 1u) << i;
    }
  }
  EXPECT_EQ(log[4].grid.width, 4u);  // one thread per node
  EXPECT_EQ(log[5].grid.width, 2u);  // one thread per parameter
  // The unused second parameter only decays through its zero gradient: it stays put.
  EXPECT_EQ(p[1], 0.0f);
}

TEST_F(LaunchShapes, NoLaunchOverZeroElements) {
  const std::vector<std::uint32_t> indptr = {0, 0, 0};
  // Diffusion of zero batches, edge gradients of a graph without edges, a graph of leaves.
  EXPECT_TRUE(metal::csr_diffusion(indptr, {}, {}, 3, {}).empty());
  const auto gradients = metal::csr_diffusion_backward(indptr, {}, {}, 3, {}, {});
  EXPECT_TRUE(gradients.value_gradient.empty());
  EXPECT_TRUE(gradients.weight_gradient.empty());
  const std::vector<float> leaves = {1, 2};
  const std::vector<std::uint8_t> codes = {0, 0};
  const std::vector<std::uint32_t> zeros = {0, 0};
  EXPECT_EQ(metal::scalar_graph({leaves, codes, zeros, zeros}), leaves);
  // The stand-in refuses any dispatch over zero threads, so none was encoded.
  EXPECT_TRUE(state().dispatch_log().empty());
}

}  // namespace
}  // namespace vantrel::accel::metal::testing
