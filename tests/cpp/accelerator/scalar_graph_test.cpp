#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/accel/operations.hpp"

namespace vantrel::accel {
namespace {

using testing::cpu_selection;
using testing::error_of;
using testing::nan_f;

constexpr std::uint32_t far = 4294967295u;

// A graph built node by node for readability.
struct Graph {
  std::vector<float> values;
  std::vector<std::uint8_t> opcodes;
  std::vector<std::uint32_t> left;
  std::vector<std::uint32_t> right;
  std::vector<std::uint32_t> slots;

  std::uint32_t add(ScalarOpcode op, float value, std::uint32_t l = far, std::uint32_t r = far,
                    std::uint32_t slot = far) {
    values.push_back(value);
    opcodes.push_back(static_cast<std::uint8_t>(op));
    left.push_back(l);
    right.push_back(r);
    slots.push_back(slot);
    return static_cast<std::uint32_t>(values.size() - 1);
  }
  std::uint32_t constant(float v) { return add(ScalarOpcode::Constant, v); }
  std::uint32_t parameter(std::uint32_t slot, float v = 0.0f) {
    return add(ScalarOpcode::Parameter, v, far, far, slot);
  }
  std::uint32_t unary(ScalarOpcode op, std::uint32_t a) { return add(op, 0.0f, a); }
  std::uint32_t binary(ScalarOpcode op, std::uint32_t a, std::uint32_t b) {
    return add(op, 0.0f, a, b);
  }
  ScalarGraphNodes nodes() const { return {values, opcodes, left, right}; }
};

TEST(ScalarGraphEvaluation, EveryOpcodeIncludingItsFloors) {
  Graph g;
  const auto two = g.constant(2.0f);
  const auto minus_two = g.constant(-2.0f);
  const auto half = g.parameter(0, 0.5f);
  const auto sum = g.binary(ScalarOpcode::Add, two, minus_two);
  const auto product = g.binary(ScalarOpcode::Multiply, two, half);
  const auto ratio = g.binary(ScalarOpcode::Divide, half, minus_two);  // floored denominator
  const auto ratio_zero = g.binary(ScalarOpcode::Divide, two, sum);
  const auto th = g.unary(ScalarOpcode::Tanh, half);
  const auto ex = g.unary(ScalarOpcode::Exp, two);
  const auto root_negative = g.unary(ScalarOpcode::Sqrt, minus_two);
  const auto root = g.add(ScalarOpcode::Sqrt, nan_f, two, far);  // stale non-leaf value
  const auto sine = g.unary(ScalarOpcode::Sin, two);
  const auto sig = g.unary(ScalarOpcode::Sigmoid, minus_two);
  const auto larger = g.binary(ScalarOpcode::Max, minus_two, two);
  const auto same = g.unary(ScalarOpcode::Identity, product);

  const auto y = accelerator_scalar_graph(cpu_selection(), g.nodes());
  ASSERT_EQ(y.size(), g.values.size());
  EXPECT_EQ(y[two], 2.0f);
  EXPECT_EQ(y[half], 0.5f);
  EXPECT_EQ(y[sum], 0.0f);
  EXPECT_EQ(y[product], 1.0f);
  EXPECT_EQ(y[ratio], 0.5f / 1e-12f);
  EXPECT_EQ(y[ratio_zero], 2.0f / 1e-12f);
  EXPECT_EQ(y[th], std::tanh(0.5f));
  EXPECT_EQ(y[ex], std::exp(2.0f));
  EXPECT_EQ(y[root_negative], std::sqrt(1e-12f));
  EXPECT_NEAR(y[root_negative], 1e-6f, 1e-12);
  EXPECT_EQ(y[root], std::sqrt(2.0f));
  EXPECT_EQ(y[sine], std::sin(2.0f));
  EXPECT_EQ(y[sig], 1.0f / (std::exp(2.0f) + 1.0f));
  EXPECT_EQ(y[larger], 2.0f);
  EXPECT_EQ(y[same], 1.0f);
}

TEST(ScalarGraphEvaluation, MaxIgnoresANotANumberOperand) {
  Graph g;
  const auto big = g.unary(ScalarOpcode::Exp, g.constant(100.0f));  // +inf
  const auto nan = g.binary(ScalarOpcode::Multiply, big, g.constant(0.0f));
  const auto three = g.constant(3.0f);
  const auto a = g.binary(ScalarOpcode::Max, nan, three);
  const auto b = g.binary(ScalarOpcode::Max, three, nan);
  const auto y = accelerator_scalar_graph(cpu_selection(), g.nodes());
  EXPECT_TRUE(std::isnan(y[nan]));
  EXPECT_EQ(y[a], 3.0f);
  EXPECT_EQ(y[b], 3.0f);
}

TEST(ScalarGraphEvaluation, OneConstantNode) {
  Graph g;
  g.constant(-4.5f);
  EXPECT_EQ(accelerator_scalar_graph(cpu_selection(), g.nodes()), std::vector<float>{-4.5f});
}

TEST(ScalarGraphValidation, FirstFailingNodeAndCheckDecide) {
  const std::string lengths = "scalar graph arrays must be non-empty and have identical lengths";
  const std::string unknown = "scalar graph contains an unknown opcode";
  const std::string unary = "scalar graph unary dependency must precede its output";
  const std::string binary = "scalar graph binary dependency must precede its output";
  const std::string leaves = "scalar graph leaves must be finite";
  struct Case {
    std::string label;
    Graph graph;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", Graph{}, lengths});
  {
    Graph g;
    g.constant(1);
    g.right.push_back(0);
    cases.push_back({"lengths differ", g, lengths});
  }
  {
    Graph g;
    g.constant(1);
    g.add(static_cast<ScalarOpcode>(12), 0.0f, 0, 0);
    cases.push_back({"opcode 12", g, unknown});
  }
  {
    Graph g;
    g.add(ScalarOpcode::Add, 0.0f, 0, 0);
    cases.push_back({"node 0 is an add", g, unary});
  }
  {
    Graph g;
    g.constant(1);
    g.add(ScalarOpcode::Tanh, 0.0f, 1);
    cases.push_back({"self reference", g, unary});
  }
  {
    Graph g;
    g.constant(1);
    g.add(ScalarOpcode::Max, 0.0f, 0, 1);
    cases.push_back({"binary right", g, binary});
  }
  {
    Graph g;
    g.parameter(0, std::numeric_limits<float>::infinity());
    cases.push_back({"infinite parameter leaf", g, leaves});
  }
  {
    // Node by node: node 0's leaf check comes before node 1's opcode check.
    Graph g;
    g.constant(nan_f);
    g.add(static_cast<ScalarOpcode>(200), 0.0f, 0, 0);
    cases.push_back({"order", g, leaves});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { accelerator_scalar_graph(testing::selection_of("none"), c.graph.nodes()); }),
              c.message)
        << c.label;
    std::vector<float> p{1}, m{0}, v{0};
    EXPECT_EQ(error_of([&] {
                accelerator_scalar_graph_train_step(cpu_selection(), c.graph.nodes(), c.graph.slots,
                                                    0, p, m, v, 0.1f, 0.0f, 1);
              }),
              c.message)
        << c.label;
  }
  // Unary nodes never read their right operand; leaves never read either.
  Graph ok;
  ok.add(ScalarOpcode::Constant, 1.0f, far, far);
  ok.add(ScalarOpcode::Exp, 0.0f, 0, far);
  EXPECT_EQ(accelerator_scalar_graph(cpu_selection(), ok.nodes())[1], std::exp(1.0f));
}

TEST(ScalarGraphTraining, StateChecksAfterTheGraphChecks) {
  const std::string state = "scalar-graph training state or optimizer configuration is invalid";
  const std::string indexed = "scalar-graph training parameters must be finite and correctly indexed";
  Graph g;
  const auto p0 = g.parameter(0);
  g.binary(ScalarOpcode::Multiply, p0, p0);
  struct Case {
    std::string label;
    std::vector<float> p, m, v;
    std::size_t loss;
    std::vector<std::uint32_t> slots;
    float lr, wd;
    std::uint64_t step;
    std::string message;
  };
  const std::vector<std::uint32_t> slots = g.slots;
  const std::vector<Case> cases = {
      {"no parameters", {}, {}, {}, 1, slots, 0.1f, 0, 1, state},
      {"first moments", {1}, {}, {0}, 1, slots, 0.1f, 0, 1, state},
      {"second moments", {1}, {0}, {0, 0}, 1, slots, 0.1f, 0, 1, state},
      {"loss index", {1}, {0}, {0}, 2, slots, 0.1f, 0, 1, state},
      {"slots length", {1}, {0}, {0}, 1, {0}, 0.1f, 0, 1, state},
      {"step 0", {1}, {0}, {0}, 1, slots, 0.1f, 0, 0, state},
      {"step 2^31", {1}, {0}, {0}, 1, slots, 0.1f, 0, 2147483648ull, state},
      {"zero rate", {1}, {0}, {0}, 1, slots, 0.0f, 0, 1, state},
      {"nan decay", {1}, {0}, {0}, 1, slots, 0.1f, nan_f, 1, state},
      {"slot range", {1}, {0}, {0}, 1, {1, far}, 0.1f, 0, 1, indexed},
      {"nan parameter", {nan_f}, {0}, {0}, 1, slots, 0.1f, 0, 1, indexed},
      {"inf moment", {1}, {0}, {std::numeric_limits<float>::infinity()}, 1, slots, 0.1f, 0, 1, indexed},
  };
  for (auto c : cases) {
    const auto before = c.p;
    EXPECT_EQ(error_of([&] {
                accelerator_scalar_graph_train_step(cpu_selection(), g.nodes(), c.slots, c.loss,
                                                    c.p, c.m, c.v, c.lr, c.wd, c.step);
              }),
              c.message)
        << c.label;
    if (c.label != "nan parameter") {
      EXPECT_EQ(c.p, before) << c.label;
    }
  }
}

TEST(ScalarGraphTraining, SingleParameterStepOne) {
  Graph g;
  g.parameter(0, 123.0f);  // the stored value is replaced by the parameter
  std::vector<float> p{2}, m{0}, v{0};
  const float loss = accelerator_scalar_graph_train_step(cpu_selection(), g.nodes(), g.slots, 0,
                                                         p, m, v, 0.01f, 0.0f, 1);
  EXPECT_EQ(loss, 2.0f);
  EXPECT_EQ(m[0], 0.1f);
  EXPECT_EQ(v[0], 0.001f);
  EXPECT_NEAR(p[0], 1.99f, 1e-6);
}

TEST(ScalarGraphTraining, SquareAddsItsAdjointInTwoParts) {
  Graph g;
  const auto x = g.parameter(0);
  g.binary(ScalarOpcode::Multiply, x, x);
  std::vector<float> p{3}, m{0}, v{0};
  const float loss = accelerator_scalar_graph_train_step(cpu_selection(), g.nodes(), g.slots, 1,
                                                         p, m, v, 0.1f, 0.0f, 1);
  EXPECT_EQ(loss, 9.0f);
  EXPECT_EQ(m[0], 6.0f * 0.1f);  // gradient 2 * x
  EXPECT_EQ(v[0], 36.0f * 0.001f);
}

TEST(ScalarGraphTraining, GradientsOfEveryBackwardRule) {
  // loss = max(a, b) + a / b + tanh(a) + exp(b) + sqrt(a) + sin(b) + sigmoid(a) + id(b)
  const float a = 0.75f, b = 1.5f;
  Graph g;
  const auto pa = g.parameter(0);
  const auto pb = g.parameter(1);
  std::uint32_t total = g.binary(ScalarOpcode::Max, pa, pb);
  total = g.binary(ScalarOpcode::Add, total, g.binary(ScalarOpcode::Divide, pa, pb));
  total = g.binary(ScalarOpcode::Add, total, g.unary(ScalarOpcode::Tanh, pa));
  total = g.binary(ScalarOpcode::Add, total, g.unary(ScalarOpcode::Exp, pb));
  total = g.binary(ScalarOpcode::Add, total, g.unary(ScalarOpcode::Sqrt, pa));
  total = g.binary(ScalarOpcode::Add, total, g.unary(ScalarOpcode::Sin, pb));
  total = g.binary(ScalarOpcode::Add, total, g.unary(ScalarOpcode::Sigmoid, pa));
  total = g.binary(ScalarOpcode::Add, total, g.unary(ScalarOpcode::Identity, pb));
  g.constant(99.0f);  // after the loss: visited with a zero adjoint

  std::vector<float> p{a, b}, m{0, 0}, v{0, 0};
  accelerator_scalar_graph_train_step(cpu_selection(), g.nodes(), g.slots, total, p, m, v, 0.1f,
                                      0.0f, 1);
  const double sig = 1.0 / (1.0 + std::exp(-a));
  const double grad_a = 1.0 / b + (1.0 - std::tanh(a) * std::tanh(a)) + 0.5 / std::sqrt(a) +
                        sig * (1.0 - sig);
  const double grad_b = 1.0 - a / (b * b) + std::exp(b) + std::cos(b) + 1.0;  // max goes to b
  EXPECT_NEAR(m[0], 0.1 * grad_a, 1e-6);
  EXPECT_NEAR(m[1], 0.1 * grad_b, 1e-5);
}

TEST(ScalarGraphTraining, MaxOfEqualOperandsFeedsTheLeft) {
  Graph g;
  const auto l = g.parameter(0);
  const auto r = g.parameter(1);
  g.binary(ScalarOpcode::Max, l, r);
  std::vector<float> p{2, 2}, m{0, 0}, v{0, 0};
  accelerator_scalar_graph_train_step(cpu_selection(), g.nodes(), g.slots, 2, p, m, v, 0.1f, 0.0f,
                                      1);
  EXPECT_EQ(m, (std::vector<float>{0.1f, 0.0f}));
  EXPECT_EQ(p[1], 2.0f);
}

TEST(ScalarGraphTraining, WeightDecayIsDecoupledFromTheAdaptiveStep) {
  // The parameter takes no part in the loss: only the decay moves it, by decay * p * rate.
  Graph g;
  g.parameter(0);
  g.constant(5.0f);
  std::vector<float> p{4}, m{0}, v{0};
  const float loss = accelerator_scalar_graph_train_step(cpu_selection(), g.nodes(), g.slots, 1,
                                                         p, m, v, 0.1f, 0.5f, 1);
  EXPECT_EQ(loss, 5.0f);
  EXPECT_EQ(p[0], 4.0f - (0.5f * 4.0f) * 0.1f);
  EXPECT_EQ(m[0], 0.0f);
}

TEST(ScalarGraphTraining, SharedSlotsAccumulateAcrossNodes) {
  Graph g;
  const auto first = g.parameter(0);
  const auto second = g.parameter(0);
  g.binary(ScalarOpcode::Add, first, second);
  std::vector<float> p{1.5f}, m{0}, v{0};
  const float loss = accelerator_scalar_graph_train_step(cpu_selection(), g.nodes(), g.slots, 2,
                                                         p, m, v, 0.1f, 0.0f, 1);
  EXPECT_EQ(loss, 3.0f);
  EXPECT_EQ(m[0], 2.0f * 0.1f);
}

}  // namespace
}  // namespace vantrel::accel
