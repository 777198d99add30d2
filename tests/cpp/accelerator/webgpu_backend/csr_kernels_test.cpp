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

}  // namespace
}  // namespace vantrel::accel::webgpu_testing
