#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "test_panels.hpp"
#include "vantrel/geo_st/graph_transformer/tape.hpp"

namespace vantrel::geo_st {
namespace {

const double quiet_nan = std::numeric_limits<double>::quiet_NaN();

// One node on two leaves: its value and the gradients reaching the two leaves.
struct OpCase {
  const char* name;
  TapeOp op;
  double a, b;
  double value;
  double da, db;
};

TEST(ScalarTape, EachOperationsValueAndAdjoint) {
  const double t2 = std::tanh(2.0), s = 1.0 / (1.0 + std::exp(-0.5));
  const std::vector<OpCase> cases = {
      {"add", TapeOp::Add, 2.0, 3.0, 5.0, 1.0, 1.0},
      {"mul", TapeOp::Mul, 2.0, 3.0, 6.0, 3.0, 2.0},
      {"div", TapeOp::Div, 3.0, 2.0, 1.5, 0.5, -0.75},
      {"div by zero", TapeOp::Div, 3.0, 0.0, 3e12, 1e12, -3.0 / (1e-12 * 1e-12)},
      {"div by negative", TapeOp::Div, 1.0, -2.0, 1e12, 1e12, -1.0 / (1e-12 * 1e-12)},
      {"div by NaN", TapeOp::Div, 1.0, quiet_nan, 1e12, 1e12, -1.0 / (1e-12 * 1e-12)},
      {"tanh", TapeOp::Tanh, 2.0, 0.0, t2, 1.0 - t2 * t2, 0.0},
      {"exp", TapeOp::Exp, 1.0, 0.0, std::exp(1.0), std::exp(1.0), 0.0},
      {"sqrt", TapeOp::Sqrt, 4.0, 0.0, 2.0, 0.25, 0.0},
      {"sqrt of zero", TapeOp::Sqrt, 0.0, 0.0, 1e-6, 1.0 / (2.0 * 1e-6), 0.0},
      {"sqrt of negative", TapeOp::Sqrt, -4.0, 0.0, 1e-6, 1.0 / (2.0 * 1e-6), 0.0},
      {"sin", TapeOp::Sin, 0.5, 0.0, std::sin(0.5), std::cos(0.5), 0.0},
      {"sigmoid", TapeOp::Sigmoid, 0.5, 0.0, s, s * (1.0 - s), 0.0},
      {"max left", TapeOp::Max, 3.0, 2.0, 3.0, 1.0, 0.0},
      {"max right", TapeOp::Max, 2.0, 3.0, 3.0, 0.0, 1.0},
      {"max tie", TapeOp::Max, 2.0, 2.0, 2.0, 1.0, 0.0},
      {"max NaN left", TapeOp::Max, quiet_nan, 3.0, 3.0, 0.0, 1.0},
      {"max NaN right", TapeOp::Max, 3.0, quiet_nan, 3.0, 0.0, 1.0},
      {"detach", TapeOp::Detach, 4.0, 0.0, 4.0, 0.0, 0.0},
  };
  for (const OpCase& c : cases) {
    ScalarTape tape;
    const std::vector<double> leaves = {c.a, c.b};
    tape_parameter_leaves(tape, leaves, 0);
    const std::uint64_t node = tape.operation(c.op, 0, 1);
    EXPECT_EQ(tape.value(node), c.value) << c.name;
    const std::vector<double> g = tape_gradients(tape, node, 2);
    EXPECT_EQ(g[0], c.da) << c.name;
    EXPECT_EQ(g[1], c.db) << c.name;
  }
  ScalarTape tape;
  const std::vector<double> both_nan = {quiet_nan, quiet_nan};
  tape_parameter_leaves(tape, both_nan, 0);
  EXPECT_TRUE(std::isnan(tape.value(tape_max(tape, 0, 1))));
}

TEST(ScalarTape, RecordOnlyKeepsLeavesAndZerosTheRest) {
  ScalarTape tape(true);
  const std::uint64_t a = tape_constant(tape, 2.0);
  const std::uint64_t b = tape_constant(tape, 3.0);
  const std::uint64_t sum = tape_add(tape, a, b);
  const std::vector<double> leaf = {7.0};
  const std::uint64_t p = tape_parameter_leaves(tape, leaf, 5)[0];
  EXPECT_EQ(tape.value(a), 2.0);
  EXPECT_EQ(tape.value(sum), 0.0);
  EXPECT_EQ(tape.value(p), 7.0);
  EXPECT_EQ(tape.nodes()[p].lhs, 5u);
  // The sweep from the last of a tape of leaves: gradient 1 for its parameter only.
  ScalarTape leaves;
  const std::vector<double> values = {1.0, 2.0, 3.0};
  tape_parameter_leaves(leaves, values, 0);
  EXPECT_EQ(tape_gradients(leaves, 2, 3), (std::vector<double>{0.0, 0.0, 1.0}));
}

// Random expressions over five parameters: the reverse sweep against central differences.
TEST(ScalarTape, ReverseSweepMatchesCentralDifferences) {
  testing::Noise noise(99);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<double> params(5);
    for (double& v : params) v = 0.3 + 0.5 * noise.next();
    std::vector<std::pair<TapeOp, std::pair<int, int>>> program;
    const TapeOp ops[] = {TapeOp::Add, TapeOp::Mul, TapeOp::Div, TapeOp::Tanh, TapeOp::Exp,
                          TapeOp::Sqrt, TapeOp::Sin, TapeOp::Sigmoid, TapeOp::Max};
    for (int k = 0; k < 12; ++k) {
      const TapeOp op = ops[static_cast<int>((noise.next() + 1.0) * 4.5) % 9];
      const int size = 5 + k;
      program.push_back({op, {static_cast<int>((noise.next() + 1.0) * 0.5 * size) % size,
                              static_cast<int>((noise.next() + 1.0) * 0.5 * size) % size}});
    }
    auto run = [&](const std::vector<double>& p) {
      ScalarTape tape;
      tape_parameter_leaves(tape, p, 0);
      for (const auto& [op, operands] : program) {
        // Keep divisions and roots away from their floors.
        if (op == TapeOp::Div || op == TapeOp::Sqrt) {
          const std::uint64_t positive = tape_add(tape, tape_exp(tape, operands.second), tape_constant(tape, 0.5));
          if (op == TapeOp::Div) {
            tape.operation(op, operands.first, positive);
          } else {
            tape.operation(op, positive);
          }
        } else {
          tape.operation(op, operands.first, operands.second);
        }
      }
      return tape;
    };
    const ScalarTape tape = run(params);
    const std::uint64_t loss = tape.size() - 1;
    const std::vector<double> gradient = tape_gradients(tape, loss, 5);
    for (std::size_t k = 0; k < 5; ++k) {
      std::vector<double> up = params, down = params;
      up[k] += 1e-6;
      down[k] -= 1e-6;
      const double numeric = (run(up).value(loss) - run(down).value(loss)) / 2e-6;
      EXPECT_NEAR(gradient[k], numeric, 1e-6 * (1.0 + std::fabs(numeric))) << trial << " " << k;
    }
  }
}

TEST(TapeOperations, SoftmaxPatternsAndDetachedMaximum) {
  ScalarTape one;
  const std::uint64_t x = tape_constant(one, 4.0);
  const auto single = tape_softmax(one, std::vector<std::uint64_t>{x});
  EXPECT_EQ(one.size(), 1u + 8u);
  EXPECT_EQ(one.value(single[0]), 1.0);

  ScalarTape big;
  const std::vector<double> logits = {1000.0, 1000.0};
  const auto leaves = tape_parameter_leaves(big, logits, 0);
  const auto p = tape_softmax(big, leaves);
  EXPECT_EQ(big.size(), 2u + 5 * 2 + 3);
  EXPECT_EQ(big.value(p[0]), 0.5);
  EXPECT_EQ(big.value(p[1]), 0.5);
  // The gradient of p0 reaches the logits only through the exponentials, not the maximum.
  const auto g = tape_gradients(big, p[0], 2);
  EXPECT_DOUBLE_EQ(g[0], 0.25);
  EXPECT_DOUBLE_EQ(g[1], -0.25);
}

TEST(TapeOperations, DropoutDecisionsDependOnSeedElementAndRate) {
  ScalarTape tape;
  const std::vector<double> one = {3.0};
  const std::uint64_t x = tape_parameter_leaves(tape, one, 0)[0];
  EXPECT_EQ(tape_dropout(tape, x, 1, 2, false, 0.3), x);
  EXPECT_EQ(tape.size(), 1u);
  for (std::uint64_t element = 0; element < 50; ++element) {
    const std::uint64_t y = tape_dropout(tape, x, 12345, element, true, 0.3);
    const bool dropped = dropout_hash(12345, element) % 10000 < 3000;
    EXPECT_EQ(tape.value(y), dropped ? 0.0 : 3.0 * (1.0 / 0.7));
    EXPECT_EQ(tape_gradients(tape, y, 1)[0], dropped ? 0.0 : 1.0 / 0.7);
  }
  const std::uint64_t kept = tape_dropout(tape, x, 9, 9, true, 0.0);
  EXPECT_EQ(tape.nodes()[kept].op, TapeOp::Mul);
  EXPECT_EQ(tape.value(kept), 3.0);
  std::uint64_t h = 7 ^ (11 * 0x9e3779b97f4a7c15ULL);
  h ^= h << 13;
  h ^= h >> 7;
  h ^= h << 17;
  EXPECT_EQ(dropout_hash(7, 11), h);
  // The residual form: seed (k << 48) ^ s, element base + r + (a b + c) w.
  const std::vector<double> xs = {1.0, 2.0, 3.0};
  const auto xl = tape_parameter_leaves(tape, xs, 1);
  const DropoutSite site{5, 2, 10, 3, 4, 1, 7};
  const auto out = tape_dropout_residual(tape, xl, xl, 1, 3, site, true);
  ASSERT_EQ(out.size(), 2u);
  for (std::size_t r = 0; r < 2; ++r) {
    const bool dropped = dropout_hash((std::uint64_t{2} << 48) ^ 5, 10 + r + (3 * 4 + 1) * 7) % 10000 < 3000;
    EXPECT_EQ(tape.value(out[r]), (dropped ? 0.0 : xs[r + 1] / 0.7) + xs[r + 1]);
  }
}

TEST(TapeOperations, RowsDotsReluAndMoments) {
  ScalarTape tape;
  const std::vector<double> v = {1.0, 2.0, 3.0, 4.0, 5.0, -2.0, 0.0};
  const auto n = tape_parameter_leaves(tape, v, 0);
  // More coefficients than rows: only as many as there are rows.
  const std::vector<std::vector<std::uint64_t>> rows = {{n[2], n[3]}, {n[4], n[0]}};
  const auto mixed = tape_linear_rows(tape, std::vector<std::uint64_t>{n[0], n[1], n[2]}, rows, 0, 2);
  EXPECT_EQ(tape.value(mixed[0]), 1.0 * 3.0 + 2.0 * 5.0);
  EXPECT_EQ(tape.value(mixed[1]), 1.0 * 4.0 + 2.0 * 1.0);
  const std::uint64_t before = tape.size();
  const std::uint64_t dot = tape_dot(tape, std::vector<std::uint64_t>{n[0], n[1], n[2]},
                                     std::vector<std::uint64_t>{n[0], n[1], n[2], n[3], n[4]});
  EXPECT_EQ(tape.size() - before, 1u + 2 * 3);
  EXPECT_EQ(tape.value(dot), 14.0);
  const auto relu = tape_relu_vector(tape, std::vector<std::uint64_t>{n[5], n[6]});
  EXPECT_EQ(tape.value(relu[0]), 0.0);
  EXPECT_EQ(tape_gradients(tape, relu[0], 7)[5], 0.0);
  EXPECT_EQ(tape.value(relu[1]), 0.0);
  EXPECT_EQ(tape_gradients(tape, relu[1], 7)[6], 1.0);
  const std::vector<std::vector<std::uint64_t>> column = {{n[0]}, {n[1]}, {n[2]}, {n[3]}};
  const std::uint64_t mean = tape_accumulate_mean(tape, tape_constant(tape, 0.0), column, 0, 4.0);
  EXPECT_EQ(tape.value(mean), 2.5);
  const std::uint64_t variance = tape_accumulate_variance(tape, tape_constant(tape, 0.0), column, 0, mean, 4.0);
  EXPECT_EQ(tape.value(variance), 1.25);
}

}  // namespace
}  // namespace vantrel::geo_st
