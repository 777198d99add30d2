#include <cmath>

#include "test_support.hpp"
#include "vantrel/spatial_econ/diagnostics.hpp"

namespace vantrel::spatial_econ {
namespace {

using testing::error_of;

accel::BackendSelection cpu() { return accel::resolve_backend_selection("cpu"); }

SpatialFitResult lag_fit(double rho, std::vector<double> fitted) {
  SpatialFitResult fit;
  fit.kind = SpatialModelKind::SpatialLag;
  fit.coefficients = {2.0, -0.5};
  fit.rho = rho;
  fit.intercept = 1.0;
  fit.log_likelihood = -10.0;
  fit.fitted_values = std::move(fitted);
  return fit;
}

TEST(SpatialRegressionDiagnostics, MoransIOfKnownPatterns) {
  // A checkerboard on a rook lattice: every neighbour has the opposite sign, so I = -1; stripes of
  // equal rows give a positive I that matches the formula written out.
  const auto w = testing::lattice(4, 4);
  std::vector<double> y(16), fitted(16, 0.0);
  for (std::size_t i = 0; i < 16; ++i) y[i] = ((i / 4 + i % 4) % 2 == 0) ? 1.0 : -1.0;
  SpatialFitResult fit = lag_fit(0.0, fitted);
  SpatialRegressionModel m = spatial_regression_diagnostics(fit, y, w, cpu());
  EXPECT_DOUBLE_EQ(m.diagnostics.residual_morans_i, -1.0);

  for (std::size_t i = 0; i < 16; ++i) y[i] = static_cast<double>(i / 4);
  m = spatial_regression_diagnostics(lag_fit(0.0, fitted), y, w, cpu());
  const double mean = 1.5;
  std::vector<double> z(16);
  for (std::size_t i = 0; i < 16; ++i) z[i] = y[i] - mean;
  const std::vector<double> wz = testing::lag(w, z);
  double zwz = 0.0, zz = 0.0;
  for (std::size_t i = 0; i < 16; ++i) {
    zwz += z[i] * wz[i];
    zz += z[i] * z[i];
  }
  EXPECT_NEAR(m.diagnostics.residual_morans_i, zwz / zz, 1e-15);
  EXPECT_GT(m.diagnostics.residual_morans_i, 0.5);
}

TEST(SpatialRegressionDiagnostics, ImpactsAtZeroRhoAreTheCoefficients) {
  const auto w = testing::lattice(3, 3);
  std::vector<double> y(9), fitted(9, 0.0);
  for (std::size_t i = 0; i < 9; ++i) y[i] = static_cast<double>(i * i % 5);
  const SpatialRegressionModel m = spatial_regression_diagnostics(lag_fit(0.0, fitted), y, w, cpu());
  EXPECT_EQ(*m.diagnostics.direct_effects, (std::vector<double>{2.0, -0.5}));
  EXPECT_EQ(*m.diagnostics.indirect_effects, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(*m.diagnostics.total_effects, (std::vector<double>{2.0, -0.5}));
  // k = 2 coefficients + rho + intercept + variance.
  EXPECT_EQ(*m.diagnostics.aic, 2.0 * 5 + 20.0);
  EXPECT_EQ(*m.diagnostics.bic, 5 * std::log(9.0) + 20.0);
}

TEST(SpatialRegressionDiagnostics, Refusals) {
  const auto w = testing::lattice(2, 2);
  const std::vector<double> y = {1, 2, 3, 4};
  SpatialFitResult fit = lag_fit(0.2, {0, 0, 0, 0});
  fit.log_likelihood = NAN;
  EXPECT_EQ(error_of([&] { spatial_regression_diagnostics(fit, y, w, cpu()); }), "model log likelihood is not finite");
  fit = lag_fit(0.2, {0, 0, 0, 0});
  fit.durbin_coefficients = {1.0};
  EXPECT_EQ(error_of([&] { spatial_regression_diagnostics(fit, y, w, cpu()); }),
            "Durbin coefficients must match the feature coefficient count");
  fit = lag_fit(1.0, {0, 0, 0, 0});
  EXPECT_EQ(error_of([&] { spatial_regression_diagnostics(fit, y, w, cpu()); }),
            "spatial parameter=1 is outside the admissible interval (-1, 1)");
  fit = lag_fit(0.2, {0, 1, 2, 3});  // residuals all equal
  EXPECT_EQ(error_of([&] { spatial_regression_diagnostics(fit, y, w, cpu()); }),
            "residual Moran's I is undefined because residual variance is zero");
  fit = lag_fit(0.2, {});
  EXPECT_EQ(error_of([&] { spatial_regression_diagnostics(fit, y, w, cpu()); }),
            "residual Moran's I is undefined because residual variance is zero");
  fit = lag_fit(0.2, {0, 0, 0});
  EXPECT_EQ(error_of([&] { spatial_regression_diagnostics(fit, y, w, cpu()); }),
            "vector length must match spatial weights columns");
}

}  // namespace
}  // namespace vantrel::spatial_econ
