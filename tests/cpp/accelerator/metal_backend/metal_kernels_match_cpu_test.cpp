// The Metal kernels, run on the stand-in device, against the CPU reference kernels on the same
// inputs. Where both compute in the same precision and order the results agree to the last
// bits; affine and pair scores (single precision on Metal), layer normalisation (reciprocal
// square root) and the scalar-graph optimizer (real-valued bias-correction power) agree within
// tolerances.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "metal_fixture.hpp"
#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::metal::testing {
namespace {

class MetalMatchesCpu : public MetalStandInTest {
 protected:
  std::vector<float> floats(std::size_t n, float low = -1.0f, float high = 1.0f) {
    std::uniform_real_distribution<float> pick(low, high);
    std::vector<float> values(n);
    for (float& v : values) v = pick(random_);
    return values;
  }
  std::vector<double> doubles(std::size_t n) {
    std::uniform_real_distribution<double> pick(-2.0, 2.0);
    std::vector<double> values(n);
    for (double& v : values) v = pick(random_);
    return values;
  }
  // A CSR graph with some empty rows, repeated edges and self loops.
  void make_graph(std::size_t nodes, std::vector<std::uint32_t>& indptr,
                  std::vector<std::uint32_t>& indices) {
    std::uniform_int_distribution<std::uint32_t> degree(0, 3);
    std::uniform_int_distribution<std::uint32_t> node(0, static_cast<std::uint32_t>(nodes - 1));
    indptr = {0};
    indices.clear();
    for (std::size_t r = 0; r < nodes; ++r) {
      const std::uint32_t count = degree(random_);
      for (std::uint32_t k = 0; k < count; ++k) indices.push_back(node(random_));
      indptr.push_back(static_cast<std::uint32_t>(indices.size()));
    }
  }

  std::mt19937 random_{20261213};
};

void expect_floats_eq(const std::vector<float>& actual, const std::vector<float>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_FLOAT_EQ(actual[i], expected[i]) << i;
}

void expect_near(const std::vector<float>& actual, const std::vector<float>& expected,
                 float tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << i;
}

TEST_F(MetalMatchesCpu, DenseLayer) {
  for (auto [rows, cols, out] : {std::tuple{1u, 1u, 1u}, {5u, 3u, 7u}, {9u, 16u, 2u}}) {
    const auto features = floats(rows * cols);
    const auto weights = floats(cols * out);
    const auto biases = floats(out);
    expect_floats_eq(metal::dense_layer(features, rows, cols, weights, biases),
                     cpu::dense_layer(features, rows, cols, weights, biases));
  }
}

TEST_F(MetalMatchesCpu, AffineScoresWithinSinglePrecision) {
  const std::size_t rows = 6, cols = 5;
  const auto features = doubles(rows * cols);
  const auto means = doubles(cols);
  const auto weights = doubles(cols);
  const auto intercepts = doubles(rows);
  const auto actual = metal::affine_scores(features, rows, cols, means, weights, intercepts);
  const auto expected = cpu::affine_scores(features, rows, cols, means, weights, intercepts);
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < rows; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5) << i;
}

TEST_F(MetalMatchesCpu, PairScoresWithinSinglePrecision) {
  const std::size_t nodes = 7, dim = 4;
  const auto embeddings = floats(nodes * dim);
  const std::vector<NodePair> pairs = {{0, 1}, {3, 3}, {6, 2}, {2, 6}, {5, 0}};
  const auto actual = metal::pair_scores(embeddings, nodes, dim, pairs);
  const auto expected = cpu::pair_scores(embeddings, nodes, dim, pairs);
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6) << i;
}

TEST_F(MetalMatchesCpu, CsrDiffusionAndBackward) {
  std::vector<std::uint32_t> indptr, indices;
  make_graph(8, indptr, indices);
  const auto weights = floats(indices.size());
  for (std::size_t batches : {0u, 1u, 3u}) {
    const std::size_t channels = 2;
    const auto values = floats(batches * 8 * channels);
    const auto gradient = floats(values.size());
    expect_floats_eq(metal::csr_diffusion(indptr, indices, weights, channels, values),
                     cpu::csr_diffusion(indptr, indices, weights, channels, values));
    const auto actual =
        metal::csr_diffusion_backward(indptr, indices, weights, channels, values, gradient);
    const auto expected =
        cpu::csr_diffusion_backward(indptr, indices, weights, channels, values, gradient);
    expect_floats_eq(actual.value_gradient, expected.value_gradient);
    expect_floats_eq(actual.weight_gradient, expected.weight_gradient);
  }
}

TEST_F(MetalMatchesCpu, CsrRowSoftmaxAndBackward) {
  std::vector<std::uint32_t> indptr, indices;
  make_graph(10, indptr, indices);
  const auto logits = floats(indices.size(), -5.0f, 5.0f);
  const auto probabilities = cpu::csr_row_softmax(indptr, logits);
  expect_floats_eq(metal::csr_row_softmax(indptr, logits), probabilities);
  const auto gradient = floats(indices.size());
  expect_floats_eq(metal::csr_row_softmax_backward(indptr, probabilities, gradient),
                   cpu::csr_row_softmax_backward(indptr, probabilities, gradient));
}

TEST_F(MetalMatchesCpu, AdamWOverSeveralSteps) {
  const std::size_t n = 9;
  auto metal_parameters = floats(n);
  auto metal_first = std::vector<float>(n, 0.0f);
  auto metal_second = std::vector<float>(n, 0.0f);
  auto cpu_parameters = metal_parameters, cpu_first = metal_first, cpu_second = metal_second;
  for (std::uint32_t step = 1; step <= 4; ++step) {
    const auto gradients = floats(n);
    metal::adamw(metal_parameters, metal_first, metal_second, gradients, 0.01f, 0.1f, step);
    cpu::adamw(cpu_parameters, cpu_first, cpu_second, gradients, 0.01f, 0.1f, step);
  }
  expect_floats_eq(metal_parameters, cpu_parameters);
  expect_floats_eq(metal_first, cpu_first);
  expect_floats_eq(metal_second, cpu_second);
}

TEST_F(MetalMatchesCpu, LayerNorm) {
  const std::size_t rows = 4, width = 6;
  const auto input = floats(rows * width, -3.0f, 3.0f);
  const auto gamma = floats(width);
  const auto beta = floats(width);
  expect_near(metal::layer_norm(input, rows, width, gamma, beta),
              cpu::layer_norm(input, rows, width, gamma, beta), 1e-5f);
}

TEST_F(MetalMatchesCpu, TanhMlpTraining) {
  const std::size_t rows = 5, input_size = 3, hidden = 4, epochs = 3;
  const auto inputs = floats(rows * input_size);
  const auto targets = floats(rows);
  auto metal_parameters = floats(hidden * input_size + 2 * hidden + 1, -0.5f, 0.5f);
  auto cpu_parameters = metal_parameters;
  metal::train_tanh_mlp(inputs, rows, input_size, targets, hidden, 0.05f, epochs, metal_parameters);
  cpu::train_tanh_mlp(inputs, rows, input_size, targets, hidden, 0.05f, epochs, cpu_parameters);
  expect_floats_eq(metal_parameters, cpu_parameters);
}

// A graph using every opcode; parameters feed it through nodes 1 and 2.
struct SampleGraph {
  std::vector<float> values = {0.5f, 0.0f, 0.0f, 0.3f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> opcodes = {0, 1, 1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 3};
  std::vector<std::uint32_t> left = {0, 0, 0, 0, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  std::vector<std::uint32_t> right = {0, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 0, 7, 0, 2};
  std::vector<std::uint32_t> slots = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

  ScalarGraphNodes nodes() const { return {values, opcodes, left, right}; }
};

TEST_F(MetalMatchesCpu, ScalarGraphEvaluation) {
  SampleGraph graph;
  graph.values[1] = 0.7f;
  graph.values[2] = -1.3f;
  expect_floats_eq(metal::scalar_graph(graph.nodes()), cpu::scalar_graph(graph.nodes()));
}

TEST_F(MetalMatchesCpu, ScalarGraphTrainingStepWithoutWeightDecay) {
  SampleGraph graph;
  // Stale node values: both backends must read the parameters instead.
  graph.values[1] = 100.0f;
  graph.values[2] = -100.0f;
  std::vector<float> metal_parameters = {0.7f, -1.3f}, metal_first(2, 0.0f), metal_second(2, 0.0f);
  auto cpu_parameters = metal_parameters, cpu_first = metal_first, cpu_second = metal_second;
  for (std::uint32_t step = 1; step <= 3; ++step) {
    const float metal_loss = metal::scalar_graph_train_step(
        graph.nodes(), {graph.slots, 14, metal_parameters, metal_first, metal_second, 0.05f, 0.0f, step});
    const float cpu_loss = cpu::scalar_graph_train_step(
        graph.nodes(), {graph.slots, 14, cpu_parameters, cpu_first, cpu_second, 0.05f, 0.0f, step});
    EXPECT_NEAR(metal_loss, cpu_loss, 1e-5f * std::max(1.0f, std::fabs(cpu_loss))) << step;
  }
  expect_near(metal_parameters, cpu_parameters, 1e-5f);
  expect_near(metal_first, cpu_first, 1e-6f);
  expect_near(metal_second, cpu_second, 1e-6f);
}

TEST_F(MetalMatchesCpu, DispatchReport) {
  const BackendSelection selection{"metal", "metal", {"cpu", "metal"}};
  for (std::size_t len : {1u, 4u, 1000u}) {
    const auto actual = metal::dispatch_report(selection, len);
    const auto expected = cpu::dispatch_report(selection, len);
    EXPECT_EQ(actual.checksum, expected.checksum);
    EXPECT_EQ(actual.expected_checksum, expected.expected_checksum);
    EXPECT_EQ(actual.len, len);
    EXPECT_EQ(actual.operation, "vector_add_f32");
    EXPECT_EQ(actual.requested, "metal");
    EXPECT_EQ(actual.selected, "metal");
    EXPECT_TRUE(actual.accelerated);
    EXPECT_GE(actual.elapsed_ms, 0.0);
  }
}

}  // namespace
}  // namespace vantrel::accel::metal::testing
