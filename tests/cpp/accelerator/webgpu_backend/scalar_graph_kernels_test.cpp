#include <limits>

#include "test_support.hpp"
#include "vantrel/accel/scalar_graph.hpp"

namespace vantrel::accel::webgpu_testing {
namespace {

using WebGpuScalarGraph = WebGpuTest;

constexpr std::uint32_t unused = 0xFFFFFFFFu;

// A graph that uses every opcode, the same node on both sides, and max with equal operands.
struct Graph {
  std::vector<float> values;
  std::vector<std::uint8_t> opcodes;
  std::vector<std::uint32_t> left, right, slots;

  void add(std::uint8_t op, std::uint32_t l, std::uint32_t r, float value = 0.0f, std::uint32_t slot = 0) {
    values.push_back(value);
    opcodes.push_back(op);
    left.push_back(l);
    right.push_back(r);
    slots.push_back(slot);
  }
  ScalarGraphNodes nodes() const { return ScalarGraphNodes{values, opcodes, left, right}; }
};

Graph every_opcode() {
  Graph g;
  g.add(0, unused, unused, 0.5f);        // 0 constant
  g.add(1, unused, unused, 1.5f, 0);     // 1 parameter, slot 0
  g.add(1, unused, unused, -0.25f, 1);   // 2 parameter, slot 1
  g.add(2, 0, 1);                        // 3 = 0 + 1
  g.add(3, 3, 1);                        // 4 = 3 * 1
  g.add(4, 4, 1);                        // 5 = 4 / 1
  g.add(5, 5, unused);                   // 6 tanh
  g.add(6, 2, unused);                   // 7 exp
  g.add(7, 4, unused);                   // 8 sqrt
  g.add(8, 4, unused);                   // 9 sin
  g.add(9, 9, unused);                   // 10 sigmoid
  g.add(10, 10, 6);                      // 11 max
  g.add(11, 11, unused);                 // 12 identity, right operand out of range
  g.add(3, 12, 7);                       // 13 product
  g.add(3, 2, 2);                        // 14 x * x
  g.add(10, 14, 14);                     // 15 max of equal operands
  g.add(2, 13, 15);                      // 16
  g.add(2, 16, 8);                       // 17
  g.add(4, 0, 2);                        // 18 off the loss path: divides by the 1e-12 floor
  g.add(0, unused, unused, 4.0f);        // 19
  g.add(3, 2, 19);                       // 20 = -1 from a parameter
  g.add(0, unused, unused, -1.0f);       // 21 = -1 as a constant
  g.add(10, 20, 21);                     // 22 max of equal values: the adjoint goes to the left
  g.add(2, 17, 22);                      // 23 loss
  g.add(6, 23, unused);                  // 24 after the loss: its adjoint stays 0
  return g;
}

TEST_F(WebGpuScalarGraph, EvaluationMatchesCpu) {
  const Graph g = every_opcode();
  expect_close(webgpu::scalar_graph(g.nodes()), cpu::scalar_graph(g.nodes()), 1e-5, 1e-6);
}

TEST_F(WebGpuScalarGraph, FloorsAndNotANumber) {
  Graph g;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  g.add(0, unused, unused, 1.0f);
  g.add(0, unused, unused, -2.0f);
  g.add(4, 0, 1);    // 1 / max(-2, 1e-12)
  g.add(7, 1, unused);  // sqrt of a negative value
  g.add(6, 0, unused);  // a non-leaf whose stored value is overwritten
  g.values.back() = nan;
  const auto values = webgpu::scalar_graph(g.nodes());
  EXPECT_NEAR(values[2], 1e12f, 1e12f * 1e-5f);
  EXPECT_NEAR(values[3], 1e-6f, 1e-11f);
  EXPECT_NEAR(values[4], std::exp(1.0f), 1e-5f);
}

TEST_F(WebGpuScalarGraph, TrainingStepMatchesCpuWithoutDecay) {
  const Graph g = every_opcode();
  std::vector<float> p_gpu = {1.5f, -0.25f}, m_gpu = {0.01f, -0.02f}, v_gpu = {0.001f, 0.002f};
  auto p_cpu = p_gpu, m_cpu = m_gpu, v_cpu = v_gpu;
  for (std::uint32_t step = 1; step <= 3; ++step) {
    const float loss_gpu = webgpu::scalar_graph_train_step(
        g.nodes(), ScalarGraphTrainingState{g.slots, 23, p_gpu, m_gpu, v_gpu, 0.05f, 0.0f, step});
    const float loss_cpu = cpu::scalar_graph_train_step(
        g.nodes(), ScalarGraphTrainingState{g.slots, 23, p_cpu, m_cpu, v_cpu, 0.05f, 0.0f, step});
    SCOPED_TRACE(step);
    EXPECT_NEAR(loss_gpu, loss_cpu, 1e-4);
    expect_close(p_gpu, p_cpu, 1e-4, 1e-5);
    expect_close(m_gpu, m_cpu, 1e-4, 1e-6);
    expect_close(v_gpu, v_cpu, 1e-4, 1e-7);
  }
}

TEST_F(WebGpuScalarGraph, DecayEntersThroughTheGradient) {
  // loss = p: gradient 1, plus 0.5 * p from the decay; step 1 moves p by about the learning rate.
  Graph g;
  g.add(1, unused, unused, 0.0f, 0);
  std::vector<float> p = {1.0f}, m = {0.0f}, v = {0.0f};
  const float loss = webgpu::scalar_graph_train_step(g.nodes(), ScalarGraphTrainingState{g.slots, 0, p, m, v, 0.1f, 0.5f, 1});
  EXPECT_EQ(loss, 1.0f);
  EXPECT_NEAR(p[0], 0.9f, 1e-5);
  EXPECT_NEAR(m[0], 0.15f, 1e-6);
  // The returned loss is the one before the update.
  const float second = webgpu::scalar_graph_train_step(g.nodes(), ScalarGraphTrainingState{g.slots, 0, p, m, v, 0.1f, 0.5f, 2});
  EXPECT_NEAR(second, 0.9f, 1e-5);
}

// A chain past 65535 nodes, and a training graph with more parameters than that: every node and
// every parameter must be reached, not only those a single shader invocation gets through.
Graph long_chain(std::uint32_t parameters, std::uint32_t links) {
  Graph g;
  for (std::uint32_t k = 0; k < parameters; ++k) g.add(1, unused, unused, 1e-4f * static_cast<float>(k % 17), k);
  g.add(0, unused, unused, 0.5f);
  std::uint32_t last = parameters;
  for (std::uint32_t k = 0; k < links; ++k) {
    const std::uint32_t next = static_cast<std::uint32_t>(g.values.size());
    // alternate an add of a parameter with a tanh, so values stay bounded and gradients flow
    if (k % 2 == 0) {
      g.add(2, last, k / 2 % parameters);
    } else {
      g.add(5, last, unused);
    }
    last = next;
  }
  return g;
}

TEST_F(WebGpuScalarGraph, GraphsBeyondOneInvocationAreEvaluatedWhole) {
  for (const std::uint32_t links : {65534u, 65535u, 65536u, 200001u}) {
    const Graph g = long_chain(4, links);
    SCOPED_TRACE(links);
    expect_close(webgpu::scalar_graph(g.nodes()), cpu::scalar_graph(g.nodes()), 1e-4, 1e-5);
  }
}

TEST_F(WebGpuScalarGraph, TrainingStepsBeyondOneInvocationReachEveryNodeAndParameter) {
  const Graph g = long_chain(70000, 140001);
  const std::size_t loss = g.values.size() - 1;
  std::vector<float> p_gpu(g.values.begin(), g.values.begin() + 70000), m_gpu(70000, 0.0f), v_gpu(70000, 0.0f);
  auto p_cpu = p_gpu, m_cpu = m_gpu, v_cpu = v_gpu;
  const float loss_gpu = webgpu::scalar_graph_train_step(
      g.nodes(), ScalarGraphTrainingState{g.slots, loss, p_gpu, m_gpu, v_gpu, 0.01f, 0.0f, 1});
  const float loss_cpu = cpu::scalar_graph_train_step(
      g.nodes(), ScalarGraphTrainingState{g.slots, loss, p_cpu, m_cpu, v_cpu, 0.01f, 0.0f, 1});
  EXPECT_NEAR(loss_gpu, loss_cpu, 1e-4);
  expect_close(p_gpu, p_cpu, 1e-4, 1e-5);
  expect_close(m_gpu, m_cpu, 1e-3, 1e-6);
  // The chain's first link reaches parameter 0 and the last one parameter 69999.
  EXPECT_NE(m_gpu.front(), 0.0f);
  EXPECT_NE(m_gpu.back(), 0.0f);
}

}  // namespace
}  // namespace vantrel::accel::webgpu_testing
