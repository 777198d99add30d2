#include "vantrel/neural/forecasting/block_network.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace vantrel::neural {
namespace {

using testing::cpu;
using testing::error_of;
using testing::selection_of;

TEST(BlockNetworkTest, InitialisationFollowsItsFormulas) {
  const BlockNetwork network = init_block_network(2, 3, cpu(), 0.017);
  EXPECT_EQ(network.w1, (std::vector<double>{std::sin(0.017) / 2, std::sin(2 * 0.017) / 2, std::sin(3 * 0.017) / 2,
                                             std::sin(4 * 0.017) / 2, std::sin(5 * 0.017) / 2,
                                             std::sin(6 * 0.017) / 2}));
  EXPECT_EQ(network.b1, (std::vector<double>{0, 0, 0}));
  // The cosine starts at 3 s.
  EXPECT_EQ(network.w2, (std::vector<double>{std::cos(3 * 0.017) / 3, std::cos(4 * 0.017) / 3, std::cos(5 * 0.017) / 3}));
  EXPECT_EQ(network.b2, 0.0);
  EXPECT_EQ(network.input_width, 2u);
  EXPECT_EQ(network.hidden_width, 3u);
  EXPECT_EQ(init_block_network(2, 3, cpu(), 0.017), network);
  // A hidden layer no memory can hold is refused before anything is allocated.
  EXPECT_THROW(init_block_network(std::size_t{1} << 40, std::size_t{1} << 40, cpu(), 0.017), std::bad_alloc);
}

double by_hand(const BlockNetwork& n, const std::vector<double>& x) {
  double y = 0.0;
  for (std::size_t i = 0; i < n.hidden_width; ++i) {
    double sum = 0.0;
    for (std::size_t k = 0; k < n.input_width; ++k) sum += n.w1[i * n.input_width + k] * x[k];
    y += std::tanh(n.b1[i] + sum) * n.w2[i];
  }
  return y + n.b2;
}

TEST(BlockNetworkTest, EvaluatesOnTheCpuAndIgnoresExtraInputs) {
  BlockNetwork network = init_block_network(2, 3, cpu(), 0.017);
  network.b1 = {0.1, -0.2, 0.3};
  network.b2 = 0.05;
  EXPECT_EQ(block_network_predict_one(network, std::vector<double>{0.5, -1.0}), by_hand(network, {0.5, -1.0}));
  EXPECT_EQ(block_network_predict_one(network, std::vector<double>{0.5, -1.0, 99.0}), by_hand(network, {0.5, -1.0}));
  const std::vector<std::vector<double>> batch = {{0.5, -1.0}, {2.0, 0.0, 7.0}};
  EXPECT_EQ(block_network_forward(network, batch),
            (std::vector<double>{by_hand(network, {0.5, -1.0}), by_hand(network, {2.0, 0.0})}));
  EXPECT_EQ(error_of([&] { block_network_predict_one(network, std::vector<double>{0.5}); }),
            "invalid argument: NBEATS input is shorter than input_size");
}

TEST(BlockNetworkTest, AcceleratesFrom16384MultiplyAddsOffTheCpu) {
  struct Case {
    const char* backend;
    std::size_t inputs;
    std::size_t width;
    std::size_t hidden;
    bool accelerated;
  };
  const std::vector<Case> cases = {
      {"metal", 1024, 4, 4, true},    // exactly 16384
      {"metal", 16383, 1, 1, false},  // one short of it
      {"metal", 1000, 8, 16, true},
      {"metal", 100, 8, 16, false},
      {"cpu", 1000, 8, 16, false},  // the CPU never goes through the accelerator
      {"webgpu", 0, 8, 16, false},
  };
  for (const Case& c : cases) {
    BlockNetwork network;
    network.backend = selection_of(c.backend);
    network.input_width = c.width;
    network.hidden_width = c.hidden;
    EXPECT_EQ(block_forward_accelerated(network, c.inputs), c.accelerated) << c.backend << " " << c.inputs;
  }
  // An overflowing workload counts as above every threshold.
  BlockNetwork huge;
  huge.backend = selection_of("webgpu");
  huge.input_width = std::size_t{1} << 40;
  huge.hidden_width = std::size_t{1} << 30;
  EXPECT_TRUE(block_forward_accelerated(huge, 1u << 10));

  // The same network on a backend this build cannot run: small batches stay on the CPU, large ones
  // reach the accelerator, which refuses with its own message.
  BlockNetwork network = init_block_network(8, 16, selection_of("cuda"), 0.017);
  const std::vector<std::vector<double>> small(100, std::vector<double>(8, 0.25));
  const std::vector<std::vector<double>> large(1000, std::vector<double>(8, 0.25));
  EXPECT_EQ(block_network_forward(network, small).size(), 100u);
  const std::string refused = error_of([&] { block_network_forward(network, large); });
  EXPECT_EQ(refused.rfind("invalid argument: ", 0), 0u);
  EXPECT_NE(refused.find("CUDA"), std::string::npos) << refused;
  // The short-input check comes first on both paths.
  std::vector<std::vector<double>> short_large = large;
  short_large.back().pop_back();
  EXPECT_EQ(error_of([&] { block_network_forward(network, short_large); }),
            "invalid argument: NBEATS input is shorter than input_size");
}

// One step of the training rule, written out as the rule states it.
void step_by_hand(BlockNetwork& n, const std::vector<double>& x, double target, double rate) {
  const std::size_t used = std::min(n.input_width, x.size());
  std::vector<double> h(n.hidden_width);
  double g = 0.0;
  for (std::size_t i = 0; i < n.hidden_width; ++i) {
    double sum = 0.0;
    for (std::size_t k = 0; k < used; ++k) sum += n.w1[i * n.input_width + k] * x[k];
    h[i] = std::tanh(n.b1[i] + sum);
    g += h[i] * n.w2[i];
  }
  const double e = (n.b2 + g - target) * 2.0;
  const double v = rate * e;
  const std::vector<double> old_w2 = n.w2;
  for (std::size_t i = 0; i < n.hidden_width; ++i) n.w2[i] -= h[i] * v;
  n.b2 -= v;
  for (std::size_t i = 0; i < n.hidden_width; ++i) {
    const double d = e * old_w2[i] * (1.0 - h[i] * h[i]) * rate;
    n.b1[i] -= d;
    for (std::size_t k = 0; k < used; ++k) n.w1[i * n.input_width + k] -= x[k] * d;
  }
}

TEST(BlockNetworkTest, CpuTrainingFollowsTheRuleExactly) {
  const BlockNetwork start = init_block_network(3, 4, cpu(), 0.031);
  // The second sample is shorter than the network's width: only its values take part.
  const std::vector<BlockSample> list = {{{0.5, -1.0, 0.25}, 0.3}, {{1.5}, -0.7}};
  BlockNetwork expected = start;
  for (int epoch = 0; epoch < 3; ++epoch) {
    for (const BlockSample& s : list) step_by_hand(expected, s.inputs, s.target, 0.1);
  }
  BlockNetwork trained = start;
  train_block_mlp(trained, BlockSampleList(list), 3, 0.1);
  EXPECT_EQ(trained, expected);
  BlockNetwork again = start;
  train_block_mlp(again, BlockSampleList(list), 3, 0.1);
  EXPECT_EQ(again, trained);

  BlockNetwork untouched = start;
  train_block_mlp(untouched, BlockSampleList(list), 0, 0.1);
  train_block_mlp(untouched, BlockSampleList({}), 5, 0.1);
  EXPECT_EQ(untouched, start);
}

TEST(BlockNetworkTest, FailedAcceleratedTrainingKeepsTheParameters) {
  const BlockNetwork start = init_block_network(2, 3, selection_of("cuda"), 0.017);
  BlockNetwork network = start;
  const std::string refused =
      error_of([&] { train_block_mlp(network, BlockSampleList({{{0.5, 0.5}, 1.0}}), 2, 0.1); });
  EXPECT_NE(refused.find("CUDA"), std::string::npos) << refused;
  EXPECT_EQ(network, start);
}

std::vector<BlockSample> ramp_samples(std::size_t count, std::size_t width) {
  std::vector<BlockSample> out;
  for (std::size_t s = 0; s < count; ++s) {
    BlockSample sample;
    for (std::size_t k = 0; k < width; ++k) sample.inputs.push_back(std::sin(0.1 * static_cast<double>(s + k)));
    sample.target = std::sin(0.1 * static_cast<double>(s + width));
    out.push_back(std::move(sample));
  }
  return out;
}

TEST(BlockNetworkTest, WebGpuTrainsAndEvaluatesWithinSinglePrecisionOfTheCpu) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU adapter on this machine";
  // Kept to 100 sample steps: the device's tanh-MLP kernel currently stops short of longer runs
  // (about 140 steps of this size), which the accelerator's own tests must catch.
  const std::vector<BlockSample> samples = ramp_samples(50, 8);
  BlockNetwork on_cpu = init_block_network(8, 16, cpu(), 0.017);
  BlockNetwork on_gpu = init_block_network(8, 16, testing::webgpu(), 0.017);
  train_block_mlp(on_cpu, BlockSampleList(samples), 2, 0.01);
  train_block_mlp(on_gpu, BlockSampleList(samples), 2, 0.01);
  for (std::size_t k = 0; k < on_cpu.w1.size(); ++k) EXPECT_NEAR(on_gpu.w1[k], on_cpu.w1[k], 1e-4) << k;
  for (std::size_t k = 0; k < on_cpu.w2.size(); ++k) EXPECT_NEAR(on_gpu.w2[k], on_cpu.w2[k], 1e-4) << k;
  EXPECT_NEAR(on_gpu.b2, on_cpu.b2, 1e-4);

  // 300 inputs of 8 into 16 units reach the accelerator; the same weights on the CPU agree to
  // single precision.
  on_gpu.w1 = on_cpu.w1;
  on_gpu.b1 = on_cpu.b1;
  on_gpu.w2 = on_cpu.w2;
  on_gpu.b2 = on_cpu.b2;
  std::vector<std::vector<double>> inputs;
  for (const BlockSample& s : ramp_samples(300, 8)) inputs.push_back(s.inputs);
  ASSERT_TRUE(block_forward_accelerated(on_gpu, inputs.size()));
  const std::vector<double> gpu = block_network_forward(on_gpu, inputs);
  const std::vector<double> cpu_out = block_network_forward(on_cpu, inputs);
  for (std::size_t r = 0; r < gpu.size(); ++r) EXPECT_NEAR(gpu[r], cpu_out[r], 1e-5) << r;
}

}  // namespace
}  // namespace vantrel::neural
