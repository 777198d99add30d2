#include "test_support.hpp"

namespace vantrel::accel::webgpu_testing {
namespace {

using WebGpuLimits = WebGpuTest;

// One dispatch dimension holds 65,535 workgroups: 4,194,240 invocations of the 64-wide kernels.
constexpr std::size_t one_dimension = 65535u * 64u;

TEST_F(WebGpuLimits, LongOneDimensionalKernelsFoldIntoTwoDimensions) {
  for (const std::size_t len : {one_dimension, one_dimension + 1, std::size_t{5000000}}) {
    const auto report = webgpu::dispatch_report(webgpu_selection(), len);
    EXPECT_EQ(report.checksum, report.expected_checksum) << len;
  }
  const Csr csr = random_csr(1000, 2, 9);
  const std::size_t channels = 64, batches = 70;  // 4,480,000 values
  const auto values = random_floats(batches * 1000 * channels, 10);
  expect_close(webgpu::csr_diffusion(csr.indptr, csr.indices, csr.weights, channels, values),
               cpu::csr_diffusion(csr.indptr, csr.indices, csr.weights, channels, values));
}

// Requests beyond the device limits are refused with an AcceleratorError before anything reaches
// the device; left to the WebGPU implementation they would end the process.

TEST_F(WebGpuLimits, DenseOutputsBeyondOneDispatchAreRefused) {
  // 524,281 outputs need 65,536 workgroups of 8 along y.
  const std::size_t out = 65535u * 8u + 1u;
  const std::vector<float> features = {1.0f};
  const std::vector<float> weights(out, 1.0f), biases(out, 0.0f);
  EXPECT_EQ(error_of([&] { webgpu::dense_layer(features, 1, 1, weights, biases); }),
            "WebGPU kernel webgpu-dense needs 65536 workgroups along y, above the device limit of 65535 per "
            "dimension");
}

TEST_F(WebGpuLimits, ArraysBeyondOneStorageBindingAreRefused) {
  // 33,554,433 floats are 4 bytes more than one storage binding may hold.
  const std::size_t nodes = 33554433;
  const std::vector<float> embeddings(nodes, 0.0f);
  const std::vector<NodePair> pairs = {{0, 1}};
  EXPECT_EQ(error_of([&] { webgpu::pair_scores(embeddings, nodes, 1, pairs); }),
            "WebGPU kernel webgpu-pair needs 134217732 bytes for buffer webgpu-pair-embeddings, above the device "
            "limit of 134217728 bytes per storage binding");
}

}  // namespace
}  // namespace vantrel::accel::webgpu_testing
