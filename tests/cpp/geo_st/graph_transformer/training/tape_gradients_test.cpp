#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "test_panels.hpp"
#include "vantrel/geo_st/graph_transformer/tape.hpp"

namespace vantrel::geo_st {
namespace {

// A random program over parameter leaves (some parameters with two leaves), constants and every
// operation, evaluated on a tape; detached nodes are replayed at their unperturbed value so that
// central differences see the function the reverse sweep differentiates.
struct Program {
  struct Step {
    TapeOp op;
    std::size_t a, b;
  };
  std::vector<std::size_t> leaf_parameters;  // parameter of each leaf, in order
  std::vector<double> constants;
  std::vector<Step> steps;

  ScalarTape run(const std::vector<double>& p, const ScalarTape* frozen = nullptr) const {
    ScalarTape tape;
    for (const std::size_t k : leaf_parameters) tape.leaf(TapeOp::Parameter, k, p[k]);
    for (const double c : constants) tape_constant(tape, c);
    for (const Step& s : steps) {
      std::uint64_t a = s.a, b = s.b;
      if (s.op == TapeOp::Div || s.op == TapeOp::Sqrt) {
        // Keep divisors and roots above their floors; the floors have exact cases of their own.
        const std::uint64_t grown = tape_exp(tape, s.b);
        const std::uint64_t positive = tape_add(tape, grown, tape_constant(tape, 0.25));
        if (s.op == TapeOp::Div) {
          b = positive;
        } else {
          a = positive;
        }
      }
      if (s.op == TapeOp::Detach && frozen != nullptr) {
        tape.leaf(TapeOp::Detach, a, frozen->value(tape.size()));  // the unperturbed value
        continue;
      }
      tape.operation(s.op, a, b);
    }
    return tape;
  }
};

TEST(TapeGradients, RandomTapesOfEveryOpcodeMatchCentralDifferences) {
  testing::Noise noise(2024);
  auto pick = [&](std::size_t size) { return static_cast<std::size_t>((noise.next() + 1.0) * 0.5 * size) % size; };
  const TapeOp ops[] = {TapeOp::Add, TapeOp::Mul,     TapeOp::Div, TapeOp::Tanh, TapeOp::Exp,   TapeOp::Sqrt,
                        TapeOp::Sin, TapeOp::Sigmoid, TapeOp::Max, TapeOp::Detach};
  for (int trial = 0; trial < 60; ++trial) {
    Program program;
    const std::size_t parameters = 4;
    program.leaf_parameters = {0, 1, 2, 3, 1, 3};  // parameters 1 and 3 have two leaves each
    program.constants = {0.7 * noise.next(), -0.4};
    std::size_t size = program.leaf_parameters.size() + program.constants.size();
    std::vector<double> p(parameters);
    for (double& v : p) v = 0.8 * noise.next();
    for (int k = 0; k < 14; ++k) {
      const TapeOp op = ops[pick(10)];
      program.steps.push_back({op, pick(size), pick(size)});
      size += (op == TapeOp::Div || op == TapeOp::Sqrt) ? 4 : 1;
    }
    const ScalarTape tape = program.run(p);
    const std::uint64_t loss = tape.size() - 1;
    const std::vector<double> gradient = tape_gradients(tape, loss, parameters);
    for (std::size_t k = 0; k < parameters; ++k) {
      std::vector<double> up = p, down = p;
      up[k] += 1e-6;
      down[k] -= 1e-6;
      const double numeric = (program.run(up, &tape).value(loss) - program.run(down, &tape).value(loss)) / 2e-6;
      EXPECT_NEAR(gradient[k], numeric, 1e-6 * (1.0 + std::fabs(numeric))) << trial << " " << k;
    }
  }
}

// Kinks the central differences cannot see: ties of the maximum go to the left operand, and the
// floors of division and root enter the derivative as the floored value, the floor's own kink
// ignored.
TEST(TapeGradients, TiesFloorsSharedLeavesAndConstantLosses) {
  ScalarTape tape;
  const std::vector<double> p = {2.0, 2.0, 3.0, 1e-13, -4.0};
  tape_parameter_leaves(tape, p, 0);
  const std::uint64_t shared = tape.leaf(TapeOp::Parameter, 2, 3.0);  // a second leaf of parameter 2
  const std::uint64_t tie = tape_max(tape, 0, 1);
  const std::uint64_t a = tape_mul(tape, tie, 2);              // 2 * 3
  const std::uint64_t b = tape_div(tape, shared, 3);           // 3 / 1e-12
  const std::uint64_t c = tape_sqrt(tape, 4);                  // sqrt(1e-12)
  const std::uint64_t loss = tape_add(tape, tape_add(tape, a, tape_mul(tape, b, tape_constant(tape, 1e-12))), c);
  EXPECT_EQ(tape.value(loss), 6.0 + 3.0 + 1e-6);
  const std::vector<double> g = tape_gradients(tape, loss, 5);
  EXPECT_EQ(g[0], 3.0);                              // the tie's left operand takes it all
  EXPECT_EQ(g[1], 0.0);
  EXPECT_EQ(g[2], 2.0 + 1e-12 / 1e-12);              // both leaves of parameter 2
  EXPECT_EQ(g[3], -(1e-12 * 3.0) / (1e-12 * 1e-12));  // through the floor of the divisor
  EXPECT_EQ(g[4], 1.0 / (2.0 * 1e-6));                // through the floor of the root

  ScalarTape constant_loss;
  tape_parameter_leaves(constant_loss, p, 0);
  const std::uint64_t k = tape_constant(constant_loss, 5.0);
  tape_add(constant_loss, 0, 1);  // nodes after the loss carry nothing back
  EXPECT_EQ(tape_gradients(constant_loss, k, 5), std::vector<double>(5, 0.0));
}

}  // namespace
}  // namespace vantrel::geo_st
