// Worked examples of the Metal kernels with hand-checked results.
#include <cmath>
#include <vector>

#include "../matrix_rows.hpp"
#include "metal_fixture.hpp"
#include "vantrel/accel/kernels.hpp"
#include "vantrel/accel/operations.hpp"

namespace vantrel::accel::metal::testing {
namespace {

using Examples = MetalStandInTest;

TEST_F(Examples, DenseLayerShapes) {
  const std::vector<float> one = metal::dense_layer(std::vector<float>{2.0f}, 1, 1,
                                                    std::vector<float>{3.0f},
                                                    std::vector<float>{0.5f});
  EXPECT_EQ(one, (std::vector<float>{6.5f}));

  // Row r holds outputs (r, 0) and (r, 1).
  const std::vector<float> features = {1, 2, 3};
  const std::vector<float> weights = {10, 100};
  const std::vector<float> biases = {1, 2};
  EXPECT_EQ(metal::dense_layer(features, 3, 1, weights, biases),
            (std::vector<float>{11, 102, 21, 202, 31, 302}));
}

TEST_F(Examples, AffineScoreOfTheMeansIsTheNarrowedIntercept) {
  const std::vector<double> row = {0.1, 0.2};
  const auto scores = metal::affine_scores(row, 1, 2, row, std::vector<double>{3.0, 4.0},
                                           std::vector<double>{0.3});
  EXPECT_EQ(scores, (std::vector<double>{static_cast<double>(0.3f)}));
}

TEST_F(Examples, PairOfANodeWithItselfScoresItsSquaredNorm) {
  const std::vector<float> embeddings = {0.0f, 0.0f, 1.0f, 2.0f};
  const std::vector<NodePair> pairs = {{1, 1}, {0, 0}};
  const auto scores = metal::pair_scores(embeddings, 2, 2, pairs);
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_NEAR(scores[0], 1.0 / (1.0 + std::exp(-5.0)), 1e-7);
  EXPECT_EQ(scores[1], 0.5);
}

TEST_F(Examples, CsrDiffusionForwardAndBackward) {
  const std::vector<std::uint32_t> indptr = {0, 1, 2};
  const std::vector<std::uint32_t> indices = {1, 0};
  const std::vector<float> weights = {2, 3};
  const std::vector<float> values = {10, 20};
  EXPECT_EQ(metal::csr_diffusion(indptr, indices, weights, 1, values),
            (std::vector<float>{40, 30}));
  const auto gradients = metal::csr_diffusion_backward(indptr, indices, weights, 1, values,
                                                       std::vector<float>{1, 1});
  EXPECT_EQ(gradients.value_gradient, (std::vector<float>{3, 2}));
  EXPECT_EQ(gradients.weight_gradient, (std::vector<float>{20, 10}));
}

TEST_F(Examples, GraphWithoutEdges) {
  const std::vector<std::uint32_t> indptr = {0, 0, 0};
  const std::vector<float> values = {1, 2, 3, 4};
  EXPECT_EQ(metal::csr_diffusion(indptr, {}, {}, 2, values), (std::vector<float>(4, 0.0f)));
  EXPECT_TRUE(metal::csr_row_softmax(indptr, {}).empty());
  const auto gradients = metal::csr_diffusion_backward(indptr, {}, {}, 2, values, values);
  EXPECT_EQ(gradients.value_gradient, (std::vector<float>(4, 0.0f)));
  EXPECT_TRUE(gradients.weight_gradient.empty());
}

TEST_F(Examples, RowSoftmax) {
  const std::vector<std::uint32_t> indptr = {0, 2, 3};
  const auto probabilities = metal::csr_row_softmax(indptr, std::vector<float>{1000, 1000, -7});
  EXPECT_EQ(probabilities, (std::vector<float>{0.5f, 0.5f, 1.0f}));
  // A row of one edge has nothing to trade off against: its gradient is 0.
  const auto gradient = metal::csr_row_softmax_backward(indptr, probabilities,
                                                        std::vector<float>{1, -1, 42});
  EXPECT_EQ(gradient, (std::vector<float>{0.5f, -0.5f, 0.0f}));
}

TEST_F(Examples, LayerNorm) {
  const auto y = metal::layer_norm(std::vector<float>{1, 3}, 1, 2, std::vector<float>{1, 1},
                                   std::vector<float>{0, 0});
  ASSERT_EQ(y.size(), 2u);
  EXPECT_NEAR(y[0], -0.999995f, 1e-6f);
  EXPECT_NEAR(y[1], 0.999995f, 1e-6f);
  // A constant row normalises to beta.
  const auto constant = metal::layer_norm(std::vector<float>{5, 5}, 1, 2,
                                          std::vector<float>{3, 3},
                                          std::vector<float>{0.5f, 0.25f});
  EXPECT_EQ(constant, (std::vector<float>{0.5f, 0.25f}));
}

TEST_F(Examples, AdamWFirstStepMovesByTheLearningRate) {
  std::vector<float> parameters = {1.0f, 1.0f}, first(2, 0.0f), second(2, 0.0f);
  metal::adamw(parameters, first, second, std::vector<float>{0.5f, -2.0f}, 0.1f, 0.0f, 1);
  EXPECT_NEAR(parameters[0], 0.9f, 1e-6f);
  EXPECT_NEAR(parameters[1], 1.1f, 1e-6f);
  EXPECT_FLOAT_EQ(first[0], 0.05f);
  EXPECT_FLOAT_EQ(second[1], 0.004f);
}

TEST_F(Examples, TanhMlpFromZerosMovesOnlyTheOutputBias) {
  const std::size_t hidden = 2, input_size = 2;
  std::vector<float> parameters(hidden * input_size + 2 * hidden + 1, 0.0f);
  metal::train_tanh_mlp(std::vector<float>{1, 2}, 1, input_size, std::vector<float>{3}, hidden,
                        0.1f, 1, parameters);
  std::vector<float> expected(parameters.size(), 0.0f);
  expected.back() = 0.1f * (2.0f * 3.0f);
  EXPECT_EQ(parameters, expected);
}

TEST_F(Examples, DispatchCheck) {
  const auto report = metal::dispatch_report({"metal", "metal", {"cpu", "metal"}}, 4);
  EXPECT_EQ(report.checksum, 12.0);
  EXPECT_EQ(report.expected_checksum, 12.0);
  const auto single = metal::dispatch_report({"metal", "metal", {"cpu", "metal"}}, 1);
  EXPECT_EQ(single.checksum, 0.0);
  EXPECT_FALSE(std::signbit(single.checksum));
  EXPECT_EQ(single.expected_checksum, 0.0);
}

TEST_F(Examples, ScalarGraphEvaluation) {
  const std::vector<float> values = {2, 3, 0, 0};
  const std::vector<std::uint8_t> opcodes = {0, 0, 2, 5};
  const std::vector<std::uint32_t> left = {0, 0, 0, 2};
  // A unary node may hold any right operand.
  const std::vector<std::uint32_t> right = {0, 0, 1, 4294967295u};
  EXPECT_EQ(metal::scalar_graph({values, opcodes, left, right}),
            (std::vector<float>{2, 3, 5, std::tanh(5.0f)}));

  // Leaves only: no dispatch, the given values come back.
  const std::vector<float> leaves = {1.5f, -2};
  const std::vector<std::uint8_t> leaf_codes = {0, 1};
  const std::vector<std::uint32_t> zeros = {0, 0};
  EXPECT_EQ(metal::scalar_graph({leaves, leaf_codes, zeros, zeros}), leaves);
}

struct TrainingCase {
  const char* name;
  float parameter_node_value;
  bool identity_between;
};

TEST_F(Examples, ScalarGraphTrainingStep) {
  // parameter (id 0) times the constant 2, loss at the product; optionally through an identity.
  for (const TrainingCase& c : {TrainingCase{"given value equals the parameter", 1.0f, false},
                                TrainingCase{"stale given value", 3.0f, false},
                                TrainingCase{"identity node", 1.0f, true}}) {
    SCOPED_TRACE(c.name);
    std::vector<float> values = {c.parameter_node_value, 2, 0};
    std::vector<std::uint8_t> opcodes = {1, 0, 3};
    std::vector<std::uint32_t> left = {0, 0, 0};
    std::vector<std::uint32_t> right = {0, 0, 1};
    if (c.identity_between) {
      values = {c.parameter_node_value, 2, 0, 0};
      opcodes = {1, 0, 11, 3};
      left = {0, 0, 0, 2};
      right = {0, 0, 0, 1};
    }
    const std::vector<std::uint32_t> slots(values.size(), 0);
    std::vector<float> parameters = {1.0f}, first = {0.0f}, second = {0.0f};
    const float loss = metal::scalar_graph_train_step(
        {values, opcodes, left, right},
        {slots, values.size() - 1, parameters, first, second, 0.1f, 0.0f, 1});
    // The forward pass reads the parameter, not the value stored in the node.
    EXPECT_EQ(loss, 2.0f);
    EXPECT_FLOAT_EQ(first[0], 0.2f);
    EXPECT_FLOAT_EQ(second[0], 0.004f);
    EXPECT_NEAR(parameters[0], 0.9f, 1e-6f);
  }
}

TEST_F(Examples, EntryPointWithAMetalSelectionRunsOnMetal) {
  const BackendSelection selection{"metal", "metal", {"cpu", "metal"}};
  const std::vector<std::vector<float>> rows = {{1, 2}};
  const auto out = rows_of(accelerator_dense_layer(selection, matrix_from_rows(rows).view(),
                                                   std::vector<float>{1, 1}, std::vector<float>{0.5f}));
  EXPECT_EQ(out, (std::vector<std::vector<float>>{{3.5f}}));
  EXPECT_EQ(state().compilations, 1);
}

}  // namespace
}  // namespace vantrel::accel::metal::testing
