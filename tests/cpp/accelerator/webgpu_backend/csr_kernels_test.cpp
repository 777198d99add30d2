#include "test_support.hpp"

namespace vantrel::accel::webgpu_testing {
namespace {

using WebGpuCsrKernels = WebGpuTest;

struct CsrShape {
  std::size_t nodes, max_degree, channels, batches;
};

// Includes rows without edges, repeated sources, zero batches, and value arrays past the 16384
// threshold (300 nodes x 8 channels x 8 batches).
const CsrShape csr_shapes[] = {{1, 1, 1, 1}, {5, 3, 2, 0}, {7, 4, 3, 2}, {64, 5, 1, 1}, {300, 6, 8, 8}};

TEST_F(WebGpuCsrKernels, DiffusionMatchesCpu) {
  std::uint32_t seed = 100;
  for (const CsrShape& s : csr_shapes) {
    const Csr csr = random_csr(s.nodes, s.max_degree, seed++);
    const auto values = random_floats(s.batches * s.nodes * s.channels, seed++);
    const auto gpu = webgpu::csr_diffusion(csr.indptr, csr.indices, csr.weights, s.channels, values);
    const auto cpu = cpu::csr_diffusion(csr.indptr, csr.indices, csr.weights, s.channels, values);
    SCOPED_TRACE(testing::Message() << s.nodes << " nodes, " << s.batches << " batches");
    expect_close(gpu, cpu);
  }
}

TEST_F(WebGpuCsrKernels, DiffusionBackwardMatchesCpu) {
  std::uint32_t seed = 200;
  for (const CsrShape& s : csr_shapes) {
    const Csr csr = random_csr(s.nodes, s.max_degree, seed++);
    const std::size_t len = s.batches * s.nodes * s.channels;
    const auto values = random_floats(len, seed++);
    const auto gradient = random_floats(len, seed++);
    const auto gpu =
        webgpu::csr_diffusion_backward(csr.indptr, csr.indices, csr.weights, s.channels, values, gradient);
    const auto cpu =
        cpu::csr_diffusion_backward(csr.indptr, csr.indices, csr.weights, s.channels, values, gradient);
    SCOPED_TRACE(testing::Message() << s.nodes << " nodes, " << s.batches << " batches");
    expect_close(gpu.value_gradient, cpu.value_gradient);
    expect_close(gpu.weight_gradient, cpu.weight_gradient, 1e-4, 1e-4);
  }
}

TEST_F(WebGpuCsrKernels, RowSoftmaxAndBackwardMatchCpu) {
  std::uint32_t seed = 300;
  for (const std::size_t nodes : {1u, 9u, 70u, 4000u}) {
    const Csr csr = random_csr(nodes, 8, seed++);
    const auto logits = random_floats(csr.indices.size(), seed++, -5.0f, 5.0f);
    const auto gpu = webgpu::csr_row_softmax(csr.indptr, logits);
    const auto cpu = cpu::csr_row_softmax(csr.indptr, logits);
    SCOPED_TRACE(nodes);
    expect_close(gpu, cpu, 1e-4, 1e-6);
    const auto gradient = random_floats(csr.indices.size(), seed++);
    expect_close(webgpu::csr_row_softmax_backward(csr.indptr, cpu, gradient),
                 cpu::csr_row_softmax_backward(csr.indptr, cpu, gradient), 1e-4, 1e-6);
  }
}

TEST_F(WebGpuCsrKernels, RowSoftmaxSubtractsTheRowMaximum) {
  const std::vector<std::uint32_t> indptr = {0, 2, 3};
  const std::vector<float> logits = {-1000.0f, 0.0f, 42.0f};
  EXPECT_EQ(webgpu::csr_row_softmax(indptr, logits), (std::vector<float>{0.0f, 1.0f, 1.0f}));
}

TEST_F(WebGpuCsrKernels, EmptyArraysGiveEmptyResults) {
  // Nodes without edges and zero batches: every read-back is empty.
  const std::vector<std::uint32_t> indptr = {0, 0, 0};
  const std::vector<std::uint32_t> none_u32;
  const std::vector<float> none;
  EXPECT_TRUE(webgpu::csr_diffusion(indptr, none_u32, none, 2, none).empty());
  const auto gradients = webgpu::csr_diffusion_backward(indptr, none_u32, none, 2, none, none);
  EXPECT_TRUE(gradients.value_gradient.empty());
  EXPECT_TRUE(gradients.weight_gradient.empty());
  EXPECT_TRUE(webgpu::csr_row_softmax(indptr, none).empty());
  EXPECT_TRUE(webgpu::csr_row_softmax_backward(indptr, none, none).empty());
  const std::vector<float> values = {1.0f, 2.0f, 3.0f, 4.0f};
  EXPECT_EQ(webgpu::csr_diffusion(indptr, none_u32, none, 2, values), std::vector<float>(4, 0.0f));
}

// A star of `nodes` rows: row 0 takes an edge from every node, every other row one edge. Row 0
// runs longer than the 65535 loop iterations a software driver allows one invocation, and the
// edges of the last rows lie past 65535 rows from the first.
Csr star(std::size_t nodes, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<std::uint32_t> source(0, static_cast<std::uint32_t>(nodes - 1));
  Csr csr;
  csr.indptr.push_back(0);
  for (std::size_t n = 0; n < nodes; ++n) csr.indices.push_back(static_cast<std::uint32_t>(n));
  csr.indptr.push_back(static_cast<std::uint32_t>(nodes));
  for (std::size_t n = 1; n < nodes; ++n) {
    csr.indices.push_back(source(engine));
    csr.indptr.push_back(static_cast<std::uint32_t>(csr.indices.size()));
  }
  csr.weights = random_floats(csr.indices.size(), seed + 1, 0.0f, 1.0f);
  return csr;
}

TEST_F(WebGpuCsrKernels, RowsLongerThanOneInvocationMayLoopMatchCpu) {
  const Csr csr = star(70001, 700);
  const auto values = random_floats(70001, 701);
  const auto gradient = random_floats(70001, 702);
  expect_close(webgpu::csr_diffusion(csr.indptr, csr.indices, csr.weights, 1, values),
               cpu::csr_diffusion(csr.indptr, csr.indices, csr.weights, 1, values), 1e-4, 1e-3);
  const auto gpu = webgpu::csr_diffusion_backward(csr.indptr, csr.indices, csr.weights, 1, values, gradient);
  const auto cpu = cpu::csr_diffusion_backward(csr.indptr, csr.indices, csr.weights, 1, values, gradient);
  expect_close(gpu.value_gradient, cpu.value_gradient, 1e-4, 1e-5);
  expect_close(gpu.weight_gradient, cpu.weight_gradient, 1e-4, 1e-6);

  const auto logits = random_floats(csr.indices.size(), 703, -5.0f, 5.0f);
  const auto probabilities = cpu::csr_row_softmax(csr.indptr, logits);
  expect_close(webgpu::csr_row_softmax(csr.indptr, logits), probabilities, 1e-4, 1e-9);
  const auto output_gradient = random_floats(csr.indices.size(), 704);
  expect_close(webgpu::csr_row_softmax_backward(csr.indptr, probabilities, output_gradient),
               cpu::csr_row_softmax_backward(csr.indptr, probabilities, output_gradient), 1e-4, 1e-9);
}

TEST_F(WebGpuCsrKernels, WeightGradientsOverManyBatchesAndChannelsMatchCpu) {
  // Each edge's weight gradient sums 3 batches x 30000 channels.
  const std::vector<std::uint32_t> indptr = {0, 2, 3, 4};
  const std::vector<std::uint32_t> indices = {0, 2, 1, 0};
  const std::vector<float> weights = {0.5f, 1.0f, -0.25f, 2.0f};
  const std::size_t channels = 30000;
  const auto values = random_floats(3 * 3 * channels, 710);
  const auto gradient = random_floats(values.size(), 711);
  const auto gpu = webgpu::csr_diffusion_backward(indptr, indices, weights, channels, values, gradient);
  const auto cpu = cpu::csr_diffusion_backward(indptr, indices, weights, channels, values, gradient);
  expect_close(gpu.value_gradient, cpu.value_gradient);
  expect_close(gpu.weight_gradient, cpu.weight_gradient, 1e-4, 1e-3);
}

}  // namespace
}  // namespace vantrel::accel::webgpu_testing
