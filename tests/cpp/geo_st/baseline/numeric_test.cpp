#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "baseline/numeric.hpp"
#include "test_panels.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {
namespace {

TEST(TargetStandardization, MeanAndFlooredPopulationDeviation) {
  const TargetStandardization constant = target_standardization({{2.0, 2.0}, {2.0, 2.0}});
  EXPECT_EQ(constant.mean, 2.0);
  EXPECT_EQ(constant.scale, 1e-6);
  EXPECT_EQ(standardize_rows({{2.0, 2.0}}, constant.mean, constant.scale), (Rows{{0.0, 0.0}}));
  const TargetStandardization empty = target_standardization({});
  EXPECT_EQ(empty.mean, 0.0);
  EXPECT_EQ(empty.scale, 1.0);
  const TargetStandardization spread = target_standardization({{1.0, 3.0}, {5.0, 7.0}});
  EXPECT_EQ(spread.mean, 4.0);
  EXPECT_EQ(spread.scale, std::sqrt(5.0));
  const TargetStandardization nan = target_standardization({{std::numeric_limits<double>::quiet_NaN()}});
  EXPECT_EQ(nan.scale, 1e-6);
}

TEST(UniformWeightRows, SeededGenerator) {
  const Rows one = uniform_weight_rows(1, 1, 0, 1.0);
  EXPECT_EQ(one[0][0], -0.8435826902434123);
  // One generator serves every row of a call; a new call starts again from its seed.
  const Rows two = uniform_weight_rows(2, 3, 0x9e3779b97f4a7c15ULL, 0.5);
  const Rows flat = uniform_weight_rows(1, 6, 0x9e3779b97f4a7c15ULL, 0.5);
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(two[k / 3][k % 3], flat[0][k]);
    EXPECT_GE(flat[0][k], -0.5);
    EXPECT_LT(flat[0][k], 0.5);
  }
  EXPECT_THROW(uniform_weight_rows(std::size_t(1) << 40, std::size_t(1) << 40, 1, 1.0), std::bad_alloc);
}

TEST(DenseLayerRows, CpuFormulaAndThreshold) {
  // Weights input-major: weight(k, j) at k * 2 + j.
  const std::vector<double> weights = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  const std::vector<double> biases = {0.5, -0.5};
  const Rows out = dense_layer_rows({{1.0, 1.0, 1.0}, {2.0}}, weights, biases, 3, 2, nullptr);
  EXPECT_EQ(out, (Rows{{9.5, 11.5}, {2.5, 3.5}}));

  // A selection the machine cannot run shows where the work goes: at most 16383 multiply-adds stay
  // on the CPU, more go to the accelerator (and fail there).
  const ComputeBackendSelection metal{"metal", "metal", {"cpu", "metal"}};
  const std::vector<double> w(8 * 16, 0.25);
  const std::vector<double> b(16, 0.0);
  EXPECT_NO_THROW(dense_layer_rows(Rows(127, std::vector<double>(8, 1.0)), w, b, 8, 16, &metal));
  try {
    dense_layer_rows(Rows(128, std::vector<double>(8, 1.0)), w, b, 8, 16, &metal);
    FAIL() << "128 rows stayed on the CPU";
  } catch (const GeoStError& error) {
    EXPECT_EQ(error.kind(), GeoStErrorKind::InvalidBackend);
  }
}

TEST(DenseLayerRows, WebGpuMatchesTheCpuInSinglePrecision) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU device";
  const ComputeBackendSelection webgpu = resolve_compute_backend("webgpu", dcrnn_operations);
  testing::Noise noise(5);
  Rows rows(128, std::vector<double>(8));
  for (auto& row : rows) {
    for (double& v : row) v = noise.next();
  }
  std::vector<double> w(8 * 16);
  std::vector<double> b(16);
  for (double& v : w) v = noise.next();
  for (double& v : b) v = noise.next();
  const Rows device = dense_layer_rows(rows, w, b, 8, 16, &webgpu);
  const Rows host = dense_layer_rows(rows, w, b, 8, 16, nullptr);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t j = 0; j < 16; ++j) EXPECT_NEAR(device[r][j], host[r][j], 1e-5);
  }
}

TEST(GaussJordanSolve, PivotingAndSkippedColumns) {
  struct Case {
    Rows a;
    std::vector<double> b;
    std::vector<double> x;
  };
  const std::vector<Case> cases = {
      {{{0, 1}, {1, 0}}, {2, 3}, {3, 2}},
      {{{0, 0}, {0, 1}}, {5, 7}, {5, 7}},
      {{{2, 0}, {0, 4}}, {2, 2}, {1, 0.5}},
      // Ties keep the earliest row: no swap, the pivot 1 of row 0.
      {{{1, 1}, {-1, 1}}, {2, 0}, {1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(gauss_jordan_solve(c.a, c.b), c.x);
}

TEST(GaussJordanSolve, ManyRightHandSidesMatchOneAtATime) {
  testing::Noise noise(11);
  const std::size_t n = 6;
  const std::size_t m = 4;
  Rows a(n, std::vector<double>(n));
  std::vector<double> flat(n * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) flat[i * n + j] = a[i][j] = noise.next() + (i == j ? 0.1 : 0.0);
  }
  Rows rhs(m, std::vector<double>(n));
  std::vector<double> b(n * m);
  for (std::size_t c = 0; c < m; ++c) {
    for (std::size_t i = 0; i < n; ++i) b[i * m + c] = rhs[c][i] = noise.next();
  }
  const Rows together = gauss_jordan_solve_many(flat, n, b, m);
  for (std::size_t c = 0; c < m; ++c) EXPECT_EQ(together[c], gauss_jordan_solve(a, rhs[c]));
}

TEST(ChunkRows, LastRowShorter) {
  EXPECT_EQ(chunk_rows(std::vector<double>{1, 2, 3, 4, 5}, 2), (Rows{{1, 2}, {3, 4}, {5}}));
}

}  // namespace
}  // namespace vantrel::geo_st
