#include "vantrel/neural/forecasting/neural_panel_ridge.hpp"

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace vantrel::neural {
namespace {

using testing::cpu;
using testing::error_of;

std::vector<double> solve(std::vector<std::vector<double>> rows, std::vector<double> y, std::vector<double> w,
                          double penalty, const accel::BackendSelection& backend = cpu()) {
  return solve_weighted_ridge(RidgeRows(std::move(rows)), y, w, penalty, backend);
}

TEST(WeightedRidgeTest, SolvesTheWeightedNormalEquations) {
  // y = 1 + 2 t exactly; the tiny penalty moves the coefficients by about 1e-6.
  const std::vector<std::vector<double>> rows = {{1, 0}, {1, 1}, {1, 2}, {1, 3}};
  const std::vector<double> beta = solve(rows, {1, 3, 5, 7}, {1, 1, 1, 1}, 1e-6);
  ASSERT_EQ(beta.size(), 2u);
  EXPECT_NEAR(beta[0], 1.0, 1e-5);
  EXPECT_NEAR(beta[1], 2.0, 1e-5);
  // A zero, negative or NaN weight removes its row: the outlier at t = 3 is ignored.
  for (const double ignored : {0.0, -2.0, std::nan("")}) {
    const std::vector<double> robust = solve(rows, {1, 3, 5, 100}, {1, 1, 1, ignored}, 1e-9);
    EXPECT_NEAR(robust[1], 2.0, 1e-6) << ignored;
  }
  // Only the rows that have a target and a weight take part.
  EXPECT_EQ(solve(rows, {1, 3, 5, 100}, {1, 1, 1}, 1e-9), solve({rows[0], rows[1], rows[2]}, {1, 3, 5}, {1, 1, 1}, 1e-9));
  EXPECT_TRUE(solve({}, {}, {}, 1.0).empty());
}

TEST(WeightedRidgeTest, DegenerateSystems) {
  struct Case {
    std::vector<std::vector<double>> rows;
    std::vector<double> weights;
    double penalty;
    std::vector<double> expected;
    double tolerance;
  };
  const std::vector<Case> cases = {
      // No weight at all: G = penalty I and b = 0.
      {{{1, 2}, {3, 4}}, {0, 0}, 1.0, {0, 0}, 0.0},
      // Rank deficient without a penalty: singular, so zeros rather than an error.
      {{{1, 1}, {2, 2}}, {1, 1}, 0.0, {0, 0}, 0.0},
      // Two identical columns with a tiny penalty share the weight evenly.
      {{{1, 1}, {2, 2}, {3, 3}}, {1, 1, 1}, 1e-6, {1.0, 1.0}, 1e-6},
  };
  for (const Case& c : cases) {
    std::vector<double> y;
    for (const auto& row : c.rows) y.push_back(2.0 * row[0]);
    const std::vector<double> beta = solve(c.rows, y, c.weights, c.penalty);
    ASSERT_EQ(beta.size(), c.expected.size());
    for (std::size_t i = 0; i < beta.size(); ++i) EXPECT_NEAR(beta[i], c.expected[i], c.tolerance);
  }
  // A NaN target propagates on the CPU; the accelerator refuses it.
  EXPECT_TRUE(std::isnan(solve({{1.0}}, {std::nan("")}, {1.0}, 1.0)[0]));
}

// A plain Gauss-Jordan elimination with partial pivoting, the rule for equal pivots as a parameter.
std::vector<double> reference_gauss_jordan(std::vector<std::vector<double>> g, std::vector<double> b, bool later_ties) {
  const std::size_t n = b.size();
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t p = k;
    for (std::size_t r = k + 1; r < n; ++r) {
      if (later_ties ? std::abs(g[r][k]) >= std::abs(g[p][k]) : std::abs(g[r][k]) > std::abs(g[p][k])) p = r;
    }
    std::swap(g[k], g[p]);
    std::swap(b[k], b[p]);
    const double v = g[k][k];
    for (std::size_t c = k; c < n; ++c) g[k][c] /= v;
    b[k] /= v;
    for (std::size_t i = 0; i < n; ++i) {
      if (i == k || !(std::abs(g[i][k]) >= 1e-12)) continue;
      const double u = g[i][k];
      for (std::size_t c = k; c < n; ++c) g[i][c] -= g[k][c] * u;
      b[i] -= u * b[k];
    }
  }
  return b;
}

TEST(WeightedRidgeTest, TiesGoToTheLaterRow) {
  // |0.4| and |-0.4| tie in the first column; the two pivot rules round differently.
  const std::vector<std::vector<double>> g = {{0.4, 0.9, 0.7}, {-0.4, 0.9, 0.1}, {0.02, 0.3, 0.9}};
  const std::vector<double> b = {0.2, 0.3, 0.1};
  const std::vector<double> later = reference_gauss_jordan(g, b, true);
  const std::vector<double> earlier = reference_gauss_jordan(g, b, false);
  ASSERT_NE(std::memcmp(later.data(), earlier.data(), 3 * sizeof(double)), 0) << "the example must tell them apart";
  EXPECT_EQ(solve_ridge_gauss_jordan(g, b), later);
  EXPECT_EQ(solve_ridge_gauss_jordan({{1e-13}}, {1.0}), std::nullopt);
}

TEST(WeightedRidgeTest, AcceleratorSteps) {
  const RidgeRows rows({{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}, {7.0, 8.0}, {9.0, 10.0}});
  const accel::Matrix<float> weighted = sqrt_weighted_rows(rows, std::vector<double>{4.0, -1.0, std::nan("")});
  EXPECT_EQ(weighted.rows, 3u);
  EXPECT_EQ(weighted.values, (std::vector<float>{2.0f, 4.0f, 0.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(first_column_values(accel::Matrix<float>{{1.5f, 2.5f}, 2, 1}), (std::vector<double>{1.5, 2.5}));

  // A backend that cannot run the dense layer fails with the accelerator's message.
  const std::string refused =
      error_of([&] { solve_weighted_ridge(rows, std::vector<double>(5, 1.0), std::vector<double>(5, 1.0), 1e-6,
                                          testing::selection_of("cuda")); });
  EXPECT_EQ(refused.rfind("invalid argument: ", 0), 0u) << refused;

  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU adapter on this machine";
  std::vector<std::vector<double>> design;
  std::vector<double> y;
  for (int i = 0; i < 50; ++i) {
    const double t = i / 49.0;
    design.push_back({1.0, t, std::max(t - 0.5, 0.0)});
    y.push_back(0.3 + 1.2 * t - 0.8 * std::max(t - 0.5, 0.0) + 0.01 * std::sin(i));
  }
  const std::vector<double> weights(50, 1.0);
  const std::vector<double> on_cpu = solve(design, y, weights, 1e-6);
  const std::vector<double> on_gpu = solve(design, y, weights, 1e-6, testing::webgpu());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(on_gpu[i], on_cpu[i], 1e-3) << i;
  // NaN targets are refused by the accelerator.
  y[3] = std::nan("");
  EXPECT_NE(error_of([&] { solve(design, y, weights, 1e-6, testing::webgpu()); }), "<no error>");
}

}  // namespace
}  // namespace vantrel::neural
