#include <cmath>

#include "../matrix_rows.hpp"
#include "test_support.hpp"
#include "vantrel/accel/operations.hpp"

namespace vantrel::accel::webgpu_testing {
namespace {

using WebGpuDenseKernels = WebGpuTest;

struct DenseShape {
  std::size_t rows, cols, out;
};

// Inputs wider than the 65535 loop iterations a software driver allows one invocation.
constexpr std::size_t wide = 70001;

TEST_F(WebGpuDenseKernels, DenseLayerMatchesCpu) {
  // Single invocation, partial 8x8 tiles, out_dim 9 (two workgroups along y), layers past the
  // 16384 multiply-add threshold, and rows wider than one invocation may loop.
  const DenseShape shapes[] = {{1, 1, 1}, {1, 3, 9}, {3, 5, 9}, {17, 8, 8}, {200, 100, 3}, {1000, 17, 65},
                               {3, wide, 9}};
  std::uint32_t seed = 1;
  for (const DenseShape& s : shapes) {
    const auto features = random_floats(s.rows * s.cols, seed++);
    const auto weights = random_floats(s.cols * s.out, seed++);
    const auto biases = random_floats(s.out, seed++);
    const auto gpu = webgpu::dense_layer(features, s.rows, s.cols, weights, biases);
    const auto cpu = cpu::dense_layer(features, s.rows, s.cols, weights, biases);
    SCOPED_TRACE(testing::Message() << s.rows << "x" << s.cols << "->" << s.out);
    expect_close(gpu, cpu, 1e-4, 1e-5 * static_cast<double>(s.cols));
  }
}

TEST_F(WebGpuDenseKernels, DenseLayerBeyondOneDispatchRunsInRowBlocks) {
  // 600000 rows need 75000 workgroups of 8 rows, more than one dispatch dimension allows.
  const std::size_t rows = 600000;
  const auto features = random_floats(rows * 2, 7);
  const std::vector<float> weights = {0.5f, -2.0f};
  const std::vector<float> biases = {0.25f};
  const auto gpu = webgpu::dense_layer(features, rows, 2, weights, biases);
  const auto cpu = cpu::dense_layer(features, rows, 2, weights, biases);
  expect_close(gpu, cpu);
}

TEST_F(WebGpuDenseKernels, DenseAndPairwiseDistancesThroughTheEntryPoints) {
  const std::vector<std::vector<float>> left = {{0.0f, 1.0f}, {2.0f, -1.0f}, {0.5f, 0.5f}};
  const std::vector<std::vector<float>> right = {{0.0f, 1.0f}, {1.0f, 1.0f}};
  const auto distances = rows_of(accelerator_pairwise_squared_distances(
      webgpu_selection(), matrix_from_rows(left).view(), matrix_from_rows(right).view()));
  const std::vector<std::vector<float>> expected = {{0.0f, 1.0f}, {8.0f, 5.0f}, {0.5f, 0.5f}};
  ASSERT_EQ(distances.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) expect_close(distances[i], expected[i]);

  const std::vector<std::vector<float>> rows = {{1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}};
  const std::vector<float> weights = {1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
  const std::vector<float> biases = {0.5f, -0.5f};
  const auto out = rows_of(accelerator_dense_layer(webgpu_selection(), matrix_from_rows(rows).view(), weights, biases));
  EXPECT_EQ(out, (std::vector<std::vector<float>>{{4.5f, 4.5f}, {10.5f, 10.5f}}));
}

TEST_F(WebGpuDenseKernels, AffineScoresMatchCpuToSinglePrecision) {
  struct Case {
    std::size_t rows, cols;
    double absolute;  // the device sums rounded inputs in single precision, the CPU in double
  };
  for (const auto& [rows, cols, absolute] : {Case{1, 7, 1e-5}, Case{65, 7, 1e-5}, Case{20000, 7, 1e-5},
                                             Case{5, wide, 0.1}}) {
    const auto features = random_doubles(rows * cols, 11);
    const auto means = random_doubles(cols, 12);
    const auto weights = random_doubles(cols, 13);
    const auto intercepts = random_doubles(rows, 14);
    const auto gpu = webgpu::affine_scores(features, rows, cols, means, weights, intercepts);
    const auto cpu = cpu::affine_scores(features, rows, cols, means, weights, intercepts);
    SCOPED_TRACE(testing::Message() << rows << "x" << cols);
    expect_close(gpu, cpu, 1e-5, absolute);
  }
  // Inputs are rounded to single precision before the device sees them.
  const std::vector<double> feature = {16777217.0};
  const std::vector<double> zero = {0.0};
  const std::vector<double> one = {1.0};
  EXPECT_EQ(webgpu::affine_scores(feature, 1, 1, zero, one, zero), std::vector<double>{16777216.0});
}

TEST_F(WebGpuDenseKernels, PairScoresMatchCpu) {
  struct Case {
    std::size_t nodes, dim, count;
  };
  for (const Case& c : {Case{300, 16, 1}, Case{300, 16, 64}, Case{300, 16, 65}, Case{300, 16, 17000},
                        Case{12, wide, 40}}) {
    // Dot products of a few units at most, so the sigmoids stay away from 0 and 1.
    const float scale = 2.0f / std::sqrt(static_cast<float>(c.dim));
    const auto embeddings = random_floats(c.nodes * c.dim, 21, -scale, scale);
    std::vector<NodePair> pairs;
    for (std::size_t p = 0; p < c.count; ++p) pairs.emplace_back(p % c.nodes, (p * 7 + 3) % c.nodes);
    const auto gpu = webgpu::pair_scores(embeddings, c.nodes, c.dim, pairs);
    const auto cpu = cpu::pair_scores(embeddings, c.nodes, c.dim, pairs);
    SCOPED_TRACE(testing::Message() << c.count << " pairs of width " << c.dim);
    expect_close(gpu, cpu, 1e-5, 1e-6);
  }
  // A zero embedding of width 1 scores exactly one half.
  const std::vector<float> zero = {0.0f};
  const std::vector<NodePair> self = {{0, 0}};
  EXPECT_EQ(webgpu::pair_scores(zero, 1, 1, self), std::vector<double>{0.5});
  EXPECT_TRUE(webgpu::pair_scores(zero, 1, 1, {}).empty());
}

}  // namespace
}  // namespace vantrel::accel::webgpu_testing
