#include <random>

#include "representation/closed_form.hpp"
#include "representation/steps.hpp"
#include "test_support.hpp"

namespace vantrel::geo_causal {
namespace {

using detail::fit_ridge_outcome_model;
using detail::solve_gauss_jordan;

std::vector<std::vector<double>> random_rows(std::size_t n, std::size_t width, unsigned seed) {
  std::mt19937 engine(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<std::vector<double>> rows(n, std::vector<double>(width));
  for (auto& row : rows) {
    for (double& v : row) v = normal(engine) * 3.0 + 1.0;
  }
  return rows;
}

TEST(GaussJordanTest, PivotsAndSingularColumns) {
  // Rows swapped by the pivot search.
  EXPECT_EQ(solve_gauss_jordan({0.0, 1.0, 1.0, 0.0}, {3.0, 4.0}), (std::vector<double>{4.0, 3.0}));
  // A tie keeps the earlier row; the singular second column is skipped without an error, its
  // right-hand side left unscaled.
  EXPECT_EQ(solve_gauss_jordan({1.0, 1.0, 1.0, 1.0}, {2.0, 2.0}), (std::vector<double>{2.0, 0.0}));
  EXPECT_EQ(solve_gauss_jordan({1.0, 1.0, -1.0, -1.0}, {2.0, 5.0}), (std::vector<double>{2.0, 7.0}));
  // A general system against its known solution.
  const std::vector<double> a = {2.0, 1.0, -1.0, -3.0, -1.0, 2.0, -2.0, 1.0, 2.0};
  const std::vector<double> x = solve_gauss_jordan(a, {8.0, -11.0, -3.0});
  EXPECT_NEAR(x[0], 2.0, 1e-12);
  EXPECT_NEAR(x[1], 3.0, 1e-12);
  EXPECT_NEAR(x[2], -1.0, 1e-12);
}

TEST(RidgeOutcomeModelTest, MatchesTheClosedFormSolve) {
  const std::size_t n = 40;
  const std::size_t width = 3;
  const std::vector<std::vector<double>> rows = random_rows(n, width, 7);
  std::mt19937 engine(11);
  std::normal_distribution<double> noise(0.0, 0.5);
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) y[i] = 4.0 - 2.0 * rows[i][0] + 0.5 * rows[i][1] + noise(engine);
  const accel::Matrix<double> x = accel::matrix_from_rows(rows);

  std::vector<std::size_t> listed;
  for (std::size_t i = 0; i < n; i += 2) listed.push_back(i);
  for (const auto& subset : {listed, std::vector<std::size_t>{3, 1, 4, 15, 9, 26, 5, 35}}) {
    const std::vector<double> beta = fit_ridge_outcome_model(x.view(), y, subset, testing::cpu_selection());
    const std::vector<double> expected = testing::closed_form_ridge(rows, y, subset);
    ASSERT_EQ(beta.size(), width + 1);
    for (std::size_t k = 0; k <= width; ++k) EXPECT_NEAR(beta[k], expected[k], 1e-9 * (1.0 + std::fabs(expected[k])));
  }

  // Exactly linear data: the tiny ridge term barely moves the coefficients.
  std::vector<double> exact(n);
  for (std::size_t i = 0; i < n; ++i) exact[i] = 1.5 + 3.0 * rows[i][0] - rows[i][1] + 0.25 * rows[i][2];
  const std::vector<double> beta = fit_ridge_outcome_model(x.view(), exact, listed, testing::cpu_selection());
  const std::vector<double> truth = {1.5, 3.0, -1.0, 0.25};
  for (std::size_t k = 0; k <= width; ++k) EXPECT_NEAR(beta[k], truth[k], 1e-5);
}

TEST(RidgeOutcomeModelTest, OneRowIsKeptSolvableByTheRidge) {
  const accel::Matrix<double> x = accel::matrix_from_rows(std::vector<std::vector<double>>{{2.0, -1.0}});
  const std::vector<double> y = {5.0};
  const std::vector<std::size_t> listed = {0};
  const std::vector<double> beta = fit_ridge_outcome_model(x.view(), y, listed, testing::cpu_selection());
  const std::vector<double> expected = testing::closed_form_ridge({{2.0, -1.0}}, y, listed);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(beta[k], expected[k], 1e-6 * (1.0 + std::fabs(expected[k])));
  EXPECT_NEAR(testing::predict(beta, {2.0, -1.0}), 5.0, 1e-4);
}

}  // namespace
}  // namespace vantrel::geo_causal
