#include <cmath>

#include <tbb/global_control.h>

#include "test_support.hpp"
#include "vantrel/spatial_econ/fit.hpp"
#include "vantrel/spatial_econ/linear_algebra.hpp"

namespace vantrel::spatial_econ {
namespace {

using testing::error_of;
using testing::Simulated;
using Rows = std::vector<std::vector<double>>;

// Two features on a 20 x 20 lattice; y from the lag (durbin: with W X theta) or error process.
Simulated simulate(SpatialModelKind kind, double spatial, std::uint64_t seed) {
  Simulated s{accel::Matrix<double>::filled(400, 2), {}, testing::lattice(20, 20)};
  const std::vector<double> a = testing::normals(400, seed);
  const std::vector<double> b = testing::normals(400, seed + 1);
  const std::vector<double> e = testing::normals(400, seed + 2, 0.5);
  for (std::size_t i = 0; i < 400; ++i) {
    s.x.row(i)[0] = a[i];
    s.x.row(i)[1] = b[i];
  }
  const std::vector<double> wa = testing::lag(s.w, a);
  std::vector<double> mean(400);
  for (std::size_t i = 0; i < 400; ++i) {
    mean[i] = 1.0 + 2.0 * a[i] - 1.0 * b[i];
    if (kind == SpatialModelKind::SpatialDurbin) mean[i] += 1.5 * wa[i];
  }
  if (kind == SpatialModelKind::SpatialError) {
    const std::vector<double> u = testing::solve_by_iteration(s.w, e, spatial);
    for (std::size_t i = 0; i < 400; ++i) s.y.push_back(mean[i] + u[i]);
  } else {
    for (std::size_t i = 0; i < 400; ++i) mean[i] += e[i];
    s.y = testing::solve_by_iteration(s.w, mean, spatial);
  }
  return s;
}

TEST(FitSpatialRegression, OlsMatchesTheClosedFormSolve) {
  const Simulated s = simulate(SpatialModelKind::Ols, 0.0, 11);
  const SpatialRegressionModel m = fit_spatial_regression(SpatialModelKind::Ols, s.x, s.y, s.w);
  // (D'D)^-1 D'y written out for three columns by Cramer's rule.
  double g[3][3] = {}, h[3] = {};
  for (std::size_t i = 0; i < 400; ++i) {
    const double d[3] = {1.0, s.x.row(i)[0], s.x.row(i)[1]};
    for (int j = 0; j < 3; ++j) {
      h[j] += d[j] * s.y[i];
      for (int k = 0; k < 3; ++k) g[j][k] += d[j] * d[k];
    }
  }
  const auto det = [](double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  double beta[3];
  for (int c = 0; c < 3; ++c) {
    double t[3][3];
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) t[j][k] = k == c ? h[j] : g[j][k];
    }
    beta[c] = det(t) / det(g);
  }
  EXPECT_NEAR(m.intercept, beta[0], 1e-12);
  EXPECT_NEAR(m.coefficients[0], beta[1], 1e-12);
  EXPECT_NEAR(m.coefficients[1], beta[2], 1e-12);
  EXPECT_EQ(m.kind, SpatialModelKind::Ols);
  EXPECT_FALSE(m.rho.has_value());
  EXPECT_FALSE(m.diagnostics.direct_effects.has_value());
  double sse = 0.0;
  for (std::size_t i = 0; i < 400; ++i) {
    EXPECT_DOUBLE_EQ(m.residuals[i], s.y[i] - m.fitted_values[i]);
    sse += m.residuals[i] * m.residuals[i];
  }
  EXPECT_NEAR(m.diagnostics.sigma2, sse / 400.0, 1e-12);
  const double ll = -200.0 * (std::log(2.0 * M_PI * sse / 400.0) + 1.0);
  EXPECT_NEAR(*m.diagnostics.log_likelihood, ll, 1e-9);
  // k = two coefficients, the intercept and the variance.
  EXPECT_NEAR(*m.diagnostics.aic, 2.0 * 4 - 2.0 * ll, 1e-9);
  EXPECT_NEAR(*m.diagnostics.bic, 4 * std::log(400.0) - 2.0 * ll, 1e-9);
  EXPECT_EQ(m.backend.requested, "cpu");
  EXPECT_EQ(m.backend.selected, "cpu");
}

TEST(FitSpatialRegression, RecoversSimulatedParameters) {
  {
    const Simulated s = simulate(SpatialModelKind::SpatialLag, 0.5, 21);
    const SpatialRegressionModel m = fit_spatial_regression(SpatialModelKind::SpatialLag, s.x, s.y, s.w);
    EXPECT_NEAR(*m.rho, 0.5, 0.06);
    EXPECT_NEAR(m.intercept, 1.0, 0.2);
    EXPECT_NEAR(m.coefficients[0], 2.0, 0.08);
    EXPECT_NEAR(m.coefficients[1], -1.0, 0.08);
    EXPECT_TRUE(m.durbin_coefficients.empty());
    EXPECT_EQ(m.diagnostics.rho, m.rho);
    // The impacts of a lag model on row-standardised weights: total = beta / (1 - rho).
    for (std::size_t j = 0; j < 2; ++j) {
      EXPECT_NEAR((*m.diagnostics.total_effects)[j], m.coefficients[j] / (1.0 - *m.rho), 1e-9);
      EXPECT_NEAR((*m.diagnostics.total_effects)[j],
                  (*m.diagnostics.direct_effects)[j] + (*m.diagnostics.indirect_effects)[j], 1e-12);
    }
    EXPECT_NO_THROW(validate_spatial_regression_model(m));
  }
  {
    const Simulated s = simulate(SpatialModelKind::SpatialDurbin, 0.4, 31);
    const SpatialRegressionModel m = fit_spatial_regression(SpatialModelKind::SpatialDurbin, s.x, s.y, s.w);
    EXPECT_NEAR(*m.rho, 0.4, 0.08);
    EXPECT_NEAR(m.coefficients[0], 2.0, 0.08);
    EXPECT_NEAR(m.coefficients[1], -1.0, 0.08);
    ASSERT_EQ(m.durbin_coefficients.size(), 2u);
    EXPECT_NEAR(m.durbin_coefficients[0], 1.5, 0.3);
    EXPECT_NEAR(m.durbin_coefficients[1], 0.0, 0.3);
    for (std::size_t j = 0; j < 2; ++j) {
      EXPECT_NEAR((*m.diagnostics.total_effects)[j], (m.coefficients[j] + m.durbin_coefficients[j]) / (1.0 - *m.rho),
                  1e-9);
    }
    // k counts the Durbin coefficients: 2 + 2 + rho + intercept + variance.
    EXPECT_NEAR(*m.diagnostics.aic, 2.0 * 7 - 2.0 * *m.diagnostics.log_likelihood, 1e-9);
  }
  {
    const Simulated s = simulate(SpatialModelKind::SpatialError, 0.6, 41);
    const SpatialRegressionModel m = fit_spatial_regression(SpatialModelKind::SpatialError, s.x, s.y, s.w);
    EXPECT_NEAR(*m.lambda, 0.6, 0.08);
    EXPECT_NEAR(m.intercept, 1.0, 0.2);
    EXPECT_NEAR(m.coefficients[0], 2.0, 0.08);
    EXPECT_NEAR(m.coefficients[1], -1.0, 0.08);
    EXPECT_FALSE(m.rho.has_value());
    EXPECT_FALSE(m.diagnostics.total_effects.has_value());
    // The residuals are the innovations e = u - lambda W u with u = y - D b.
    std::vector<double> u(400);
    for (std::size_t i = 0; i < 400; ++i) {
      u[i] = s.y[i] - (m.intercept + m.coefficients[0] * s.x.row(i)[0] + m.coefficients[1] * s.x.row(i)[1]);
    }
    const std::vector<double> wu = testing::lag(s.w, u);
    for (std::size_t i = 0; i < 400; i += 17) EXPECT_NEAR(m.residuals[i], u[i] - *m.lambda * wu[i], 1e-9);
  }
}

TEST(FitSpatialRegression, TwoStageLeastSquares) {
  const Simulated s = simulate(SpatialModelKind::SpatialLag, 0.4, 51);
  const SpatialRegressionModel m = fit_spatial_regression(SpatialModelKind::SpatialTwoStageLeastSquares, s.x, s.y, s.w);
  EXPECT_NEAR(*m.rho, 0.4, 0.1);
  EXPECT_NEAR(m.coefficients[0], 2.0, 0.1);
  EXPECT_NEAR(m.coefficients[1], -1.0, 0.1);
  EXPECT_FALSE(m.diagnostics.log_likelihood.has_value());
  EXPECT_FALSE(m.diagnostics.aic.has_value());
  EXPECT_TRUE(m.diagnostics.total_effects.has_value());
  EXPECT_TRUE(m.durbin_coefficients.empty());
  // Fitted values use the observed W y, not its projection.
  const std::vector<double> wy = testing::lag(s.w, s.y);
  for (std::size_t i = 0; i < 400; i += 23) {
    const double expected =
        m.intercept + m.coefficients[0] * s.x.row(i)[0] + m.coefficients[1] * s.x.row(i)[1] + *m.rho * wy[i];
    EXPECT_NEAR(m.fitted_values[i], expected, 1e-9);
  }
  // p = 1: three rows are too few for [1, X, WX], four are enough to get past the check.
  const auto w3 = testing::lattice(1, 3);
  EXPECT_EQ(error_of([&] {
              fit_spatial_regression(SpatialModelKind::SpatialTwoStageLeastSquares, Rows{{1}, {2}, {3}},
                                     std::vector<double>{1, 2, 3}, w3);
            }),
            "spatial two-stage least-squares first stage requires more observations than mean parameters (3 rows for "
            "3 parameters)");
  // All-zero weights make W X a zero column: the first stage is singular.
  const auto zero = spatial_weights_from_triplets(5, 5, std::vector<std::uint64_t>{0}, std::vector<std::uint64_t>{1},
                                                  std::vector<double>{1.0}, false);
  geo_core::SpatialWeights zeroed = zero;
  zeroed.data[0] = 0.0;
  EXPECT_EQ(error_of([&] {
              fit_spatial_regression(SpatialModelKind::SpatialTwoStageLeastSquares, Rows{{1}, {2}, {4}, {3}, {5}},
                                     std::vector<double>{1, 2, 3, 5, 4}, zeroed);
            }),
            "linear system is singular or ill-conditioned");
}

TEST(FitSpatialRegression, ValidationMessagesInOrder) {
  const auto w4 = testing::lattice(2, 2);
  const Rows x4 = {{1, 2}, {2, 1}, {3, 5}, {4, 3}};
  const std::vector<double> y4 = {1, 2, 3, 4};
  struct Case {
    SpatialModelKind kind;
    Rows x;
    std::vector<double> y;
    std::optional<std::string_view> backend;
    const char* message;
  };
  const std::vector<Case> cases = {
      {SpatialModelKind::Ols, {}, {}, "nonsense",
       "accelerator backend error: unknown compute backend \"nonsense\"; expected auto, cpu, cuda, directml, rocm (or "
       "hip), metal, or webgpu"},
      {SpatialModelKind::Ols, {}, {}, std::nullopt, "y must contain at least one row"},
      {SpatialModelKind::Ols, {{1}}, y4, std::nullopt, "X and y must contain the same number of rows"},
      {SpatialModelKind::Ols, {{1}, {2}, {3}}, {1, 2, 3}, std::nullopt, "spatial weights row count must match X and y"},
      {SpatialModelKind::Ols, {{1, 2}, {3}, {1, 1}, {2, 2}}, y4, std::nullopt, "X must be rectangular"},
      {SpatialModelKind::Ols, {{NAN, 1}, {2}, {1, 1}, {2, 2}}, y4, std::nullopt, "X must contain only finite values"},
      {SpatialModelKind::Ols, {{}, {}, {}, {}}, y4, std::nullopt, "X must contain at least one feature"},
      {SpatialModelKind::Ols, x4, {1, 2, INFINITY, 4}, std::nullopt, "y must contain only finite values"},
      {SpatialModelKind::SpatialLag, x4, y4, std::nullopt,
       "spatial lag maximum likelihood requires more observations than mean parameters (4 rows for 4 parameters)"},
      {SpatialModelKind::SpatialError, x4, y4, std::nullopt,
       "spatial error maximum likelihood requires more observations than mean parameters (4 rows for 4 parameters)"},
      {SpatialModelKind::SpatialDurbin, x4, y4, std::nullopt,
       "spatial Durbin maximum likelihood requires more observations than mean parameters (4 rows for 6 "
       "parameters)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { fit_spatial_regression(c.kind, c.x, c.y, w4, c.backend); }), c.message) << c.message;
  }
  // OLS needs only p + 2 rows.
  EXPECT_EQ(error_of([&] { fit_spatial_regression(SpatialModelKind::Ols, x4, std::vector<double>{1, 3, 2, 5}, w4); }),
            "<no error>");

  // Weights that store only zeros: the likelihood models stop at the bound, OLS at Moran's I.
  const Rows x6 = {{1}, {2}, {4}, {3}, {5}, {7}};
  const std::vector<double> y6 = {1, 3, 2, 5, 4, 6};
  geo_core::SpatialWeights zero{6, {0, 1, 1, 1, 1, 1, 1}, {1}, {0.0}, std::nullopt, false};
  for (const SpatialModelKind kind : {SpatialModelKind::SpatialLag, SpatialModelKind::SpatialError}) {
    EXPECT_EQ(error_of([&] { fit_spatial_regression(kind, x6, y6, zero); }),
              "a spatial dependence model requires at least one positive spatial weight");
  }
  EXPECT_EQ(error_of([&] { fit_spatial_regression(SpatialModelKind::Ols, x6, y6, zero); }),
            "residual Moran's I is undefined because spatial weights have zero total weight");
}

TEST(FitSpatialRegression, SameBitsOnOneThreadAndOnMany) {
  // 14 x 14 = 196 nodes: the factorisations run their parallel paths.
  Simulated s{accel::Matrix<double>::filled(196, 1), {}, testing::lattice(14, 14)};
  const std::vector<double> a = testing::normals(196, 61);
  const std::vector<double> e = testing::normals(196, 62);
  std::vector<double> mean(196);
  for (std::size_t i = 0; i < 196; ++i) {
    s.x.values[i] = a[i];
    mean[i] = 0.5 + a[i] + e[i];
  }
  s.y = testing::solve_by_iteration(s.w, mean, 0.3);
  for (const SpatialModelKind kind : {SpatialModelKind::SpatialLag, SpatialModelKind::SpatialError}) {
    const SpatialRegressionModel many = fit_spatial_regression(kind, s.x, s.y, s.w);
    SpatialRegressionModel one;
    {
      const tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
      one = fit_spatial_regression(kind, s.x, s.y, s.w);
    }
    EXPECT_EQ(one, many) << spatial_model_kind_name(kind);
  }
}

TEST(FitSpatialRegression, RefusesDenseWorkBeyondTheMachinesMemory) {
  // 200,000 observations would need two 320 GB matrices.
  const std::size_t n = 200000;
  std::vector<std::uint64_t> from, to;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    from.push_back(i);
    to.push_back(i + 1);
  }
  const auto w = spatial_weights_from_triplets(n, n, from, to, std::vector<double>(from.size(), 1.0), true);
  accel::Matrix<double> x = accel::Matrix<double>::filled(n, 1);
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    x.values[i] = static_cast<double>(i % 7);
    y[i] = static_cast<double>(i % 5);
  }
  for (const SpatialModelKind kind : {SpatialModelKind::SpatialLag, SpatialModelKind::SpatialError,
                                      SpatialModelKind::SpatialTwoStageLeastSquares}) {
    const std::string message = error_of([&] { fit_spatial_regression(kind, x, y, w); });
    EXPECT_NE(message.find("on 200000 observations needs"), std::string::npos) << message;
    EXPECT_NE(message.find("bytes of memory this machine holds"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace vantrel::spatial_econ
