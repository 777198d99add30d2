#include "test_support.hpp"
#include "vantrel/accel/operations.hpp"

namespace vantrel::accel::webgpu_testing {
namespace {

using WebGpuTrainingKernels = WebGpuTest;

TEST_F(WebGpuTrainingKernels, AdamWMatchesCpu) {
  struct Case {
    std::size_t len;
    float weight_decay;
    std::uint32_t step;
  };
  std::uint32_t seed = 400;
  for (const Case& c : {Case{1, 0.0f, 1}, Case{65, 0.01f, 3}, Case{20000, 0.1f, 1000}}) {
    auto p_gpu = random_floats(c.len, seed++);
    auto m_gpu = random_floats(c.len, seed++, -0.1f, 0.1f);
    auto v_gpu = random_floats(c.len, seed++, 0.0f, 0.1f);
    const auto g = random_floats(c.len, seed++);
    auto p_cpu = p_gpu, m_cpu = m_gpu, v_cpu = v_gpu;
    webgpu::adamw(p_gpu, m_gpu, v_gpu, g, 0.01f, c.weight_decay, c.step);
    cpu::adamw(p_cpu, m_cpu, v_cpu, g, 0.01f, c.weight_decay, c.step);
    SCOPED_TRACE(c.len);
    expect_close(p_gpu, p_cpu, 1e-4, 1e-5);
    expect_close(m_gpu, m_cpu, 1e-4, 1e-6);
    expect_close(v_gpu, v_cpu, 1e-4, 1e-7);
  }
}

TEST_F(WebGpuTrainingKernels, AdamWDecayMovesParametersWithZeroGradient) {
  std::vector<float> p = {1.0f, -2.0f}, m = {0.0f, 0.0f}, v = {0.0f, 0.0f};
  const std::vector<float> g = {0.0f, 0.0f};
  accelerator_adamw(webgpu_selection(), p, m, v, g, 0.1f, 0.5f, 1);
  // Step 1 from zero moments moves each parameter by about the learning rate against its sign.
  EXPECT_NEAR(p[0], 0.9f, 1e-5);
  EXPECT_NEAR(p[1], -1.9f, 1e-5);
}

TEST_F(WebGpuTrainingKernels, LayerNormMatchesCpu) {
  std::uint32_t seed = 500;
  // Rows up to one wider than the 65535 loop iterations a software driver allows one invocation.
  for (const auto& [rows, width] :
       {std::pair<std::size_t, std::size_t>{1, 1}, {3, 5}, {2, 64}, {300, 60}, {2, 70001}}) {
    const auto input = random_floats(rows * width, seed++, -3.0f, 3.0f);
    const auto gamma = random_floats(width, seed++);
    const auto beta = random_floats(width, seed++);
    SCOPED_TRACE(testing::Message() << rows << "x" << width);
    expect_close(webgpu::layer_norm(input, rows, width, gamma, beta),
                 cpu::layer_norm(input, rows, width, gamma, beta), 1e-4, 1e-4);
  }
  // A constant row normalises to beta.
  const std::vector<float> constant(4, 3.5f), gamma(4, 2.0f), beta = {1.0f, 2.0f, 3.0f, 4.0f};
  EXPECT_EQ(webgpu::layer_norm(constant, 1, 4, gamma, beta), beta);
}

TEST_F(WebGpuTrainingKernels, TanhMlpTrainingMatchesCpu) {
  struct Case {
    std::size_t rows, input_size, hidden, epochs;
    float learning_rate;
  };
  // Beyond the first, every training runs past the 65535 loop iterations a software driver
  // allows one invocation: many epochs, many rows, and rows whose own step is longer than a
  // chunk of one dispatch.
  const Case cases[] = {{12, 3, 4, 5, 0.05f}, {100, 2, 8, 200, 0.01f}, {20000, 2, 4, 1, 0.01f},
                        {3, 3000, 12, 2, 1e-4f}};
  std::uint32_t seed = 600;
  for (const Case& c : cases) {
    const auto inputs = random_floats(c.rows * c.input_size, seed++);
    const auto targets = random_floats(c.rows, seed++);
    auto p_gpu = random_floats(c.hidden * c.input_size + 2 * c.hidden + 1, seed++, -0.5f, 0.5f);
    auto p_cpu = p_gpu;
    webgpu::train_tanh_mlp(inputs, c.rows, c.input_size, targets, c.hidden, c.learning_rate, c.epochs, p_gpu);
    cpu::train_tanh_mlp(inputs, c.rows, c.input_size, targets, c.hidden, c.learning_rate, c.epochs, p_cpu);
    SCOPED_TRACE(testing::Message() << c.rows << " rows x" << c.input_size << ", " << c.epochs << " epochs");
    expect_close(p_gpu, p_cpu, 1e-3, 1e-4);
  }
}

TEST_F(WebGpuTrainingKernels, TanhMlpFromZeroChangesOnlyTheOutputBias) {
  const std::size_t rows = 4, input_size = 2, hidden = 3;
  const auto inputs = random_floats(rows * input_size, 610);
  const std::vector<float> targets = {1.0f, 2.0f, 3.0f, 4.0f};
  std::vector<float> parameters(hidden * input_size + 2 * hidden + 1, 0.0f);
  webgpu::train_tanh_mlp(inputs, rows, input_size, targets, hidden, 0.1f, 2, parameters);
  for (std::size_t i = 0; i + 1 < parameters.size(); ++i) EXPECT_EQ(parameters[i], 0.0f) << i;
  EXPECT_NE(parameters.back(), 0.0f);
}

}  // namespace
}  // namespace vantrel::accel::webgpu_testing
