#include "test_support.hpp"
#include "vantrel/prob/flow/fit.hpp"

namespace vantrel::prob {
namespace {

using namespace testing;

accel::BackendSelection cpu() { return cpu_backend_selection(); }

// Plain Gaussian elimination without pivoting on a well-conditioned system, as a reference.
Values reference_solve(Values a, Values b) {
  const std::size_t k = b.size();
  for (std::size_t c = 0; c < k; ++c) {
    for (std::size_t r = c + 1; r < k; ++r) {
      const double f = a[r * k + c] / a[c * k + c];
      for (std::size_t j = c; j < k; ++j) a[r * k + j] -= f * a[c * k + j];
      b[r] -= f * b[c];
    }
  }
  Values x(k);
  for (std::size_t c = k; c-- > 0;) {
    double s = b[c];
    for (std::size_t j = c + 1; j < k; ++j) s -= a[c * k + j] * x[j];
    x[c] = s / a[c * k + c];
  }
  return x;
}

TEST(GaussJordan, PivotsOnTheLargestMagnitudeAndSkipsTinyPivots) {
  Values a{0.0, 2.0, 1.0, 1.0};
  Values b{2.0, 3.0};
  solve_gauss_jordan(a, b);
  EXPECT_EQ(b, (Values{2.0, 1.0}));

  // Singular: the second pivot vanishes and its column is skipped, leaving what elimination left.
  Values singular{1.0, 1.0, 1.0, 1.0};
  Values rhs{2.0, 2.0};
  solve_gauss_jordan(singular, rhs);
  EXPECT_EQ(rhs, (Values{2.0, 0.0}));

  const std::size_t k = 5;
  Values m = uniform_values(k * k, 90, -1.0, 1.0);
  for (std::size_t i = 0; i < k; ++i) m[i * k + i] += 6.0;
  const Values x_true = uniform_values(k, 91, -3.0, 3.0);
  Values rhs5(k, 0.0);
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < k; ++j) rhs5[i] += m[i * k + j] * x_true[j];
  }
  const Values expected = reference_solve(m, rhs5);
  solve_gauss_jordan(m, rhs5);
  for (std::size_t i = 0; i < k; ++i) EXPECT_NEAR(rhs5[i], expected[i], 1e-12) << i;
}

TEST(RidgeRegression, RecoversAnExactLinearRelation) {
  const std::size_t n = 200;
  const Values x1 = uniform_values(n, 92, -2.0, 2.0);
  const Values x2 = uniform_values(n, 93, -2.0, 2.0);
  Table rows(n);
  Values y(n);
  for (std::size_t i = 0; i < n; ++i) {
    rows[i] = {x1[i], x2[i], 4.0};  // a constant column carries only the jitter
    y[i] = 2.0 + 3.0 * x1[i] - x2[i];
  }
  const Values w = fit_ridge_regression(rows, y, cpu());
  ASSERT_EQ(w.size(), 4u);
  // The constant column and the intercept share the level; their combination is what is fitted.
  EXPECT_NEAR(w[0] + 4.0 * w[3], 2.0, 1e-6);
  EXPECT_NEAR(w[1], 3.0, 1e-6);
  EXPECT_NEAR(w[2], -1.0, 1e-6);
}

TEST(RidgeRegression, SolvesTheJitteredNormalEquations) {
  const std::size_t n = 60;
  Table rows(n);
  const Values y = uniform_values(n, 94, -1.0, 1.0);
  for (std::size_t i = 0; i < n; ++i) rows[i] = uniform_values(2, 200 + static_cast<unsigned>(i), -1.0, 1.0);
  Values a(9, 0.0), b(3, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const Values design{1.0, rows[i][0], rows[i][1]};
    for (std::size_t r = 0; r < 3; ++r) {
      b[r] += design[r] * y[i];
      for (std::size_t c = 0; c < 3; ++c) a[r * 3 + c] += design[r] * design[c];
    }
  }
  a[4] += 1e-6;
  a[8] += 1e-6;
  const Values expected = reference_solve(a, b);
  const Values w = fit_ridge_regression(rows, y, cpu());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(w[i], expected[i], 1e-12) << i;
}

TEST(LinearHead, InterceptPlusWeightedFeatures) {
  const Values w{0.5, 2.0, -1.0};
  EXPECT_EQ(predict_linear_head(Table{{1.0, 3.0}, {0.0, 0.0}}, w, cpu()), (Values{0.5 + 2.0 - 3.0, 0.5}));
  expect_messages({
      {"no weights", [&] { predict_linear_head(Table{{1.0}}, Values{}, cpu()); }, "linear weights must be non-empty"},
      {"width", [&] { predict_linear_head(Table{{1.0, 2.0}, {1.0}}, w, cpu()); },
       "feature width must match fitted flow artifact"},
      {"non-finite features", [&] { predict_linear_head(Table{{nan, 1.0}}, w, cpu()); },
       "affine score feature rows must be finite and match parameter width"},
      {"non-finite weights", [&] { predict_linear_head(Table{{1.0, 1.0}}, Values{0.0, inf, 1.0}, cpu()); },
       "affine score parameters must be finite"},
  });
}

}  // namespace
}  // namespace vantrel::prob
