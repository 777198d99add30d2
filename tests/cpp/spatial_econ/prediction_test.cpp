#include <cmath>

#include "test_support.hpp"
#include "vantrel/spatial_econ/diagnostics.hpp"
#include "vantrel/spatial_econ/prediction.hpp"

namespace vantrel::spatial_econ {
namespace {

using testing::error_of;
using Rows = std::vector<std::vector<double>>;

SpatialRegressionModel model_of(SpatialModelKind kind, std::optional<double> rho, std::optional<double> lambda,
                                std::vector<double> durbin = {}) {
  SpatialRegressionModel m;
  m.kind = kind;
  m.intercept = 0.5;
  m.coefficients = {2.0, -1.0};
  m.durbin_coefficients = std::move(durbin);
  m.rho = rho;
  m.lambda = lambda;
  m.backend = default_spatial_model_backend();
  return m;
}

TEST(PredictSpatialRegression, MeanEquationsOnNewWeights) {
  const auto w = testing::lattice(3, 4);  // new locations: 12 nodes
  Rows x(12);
  std::vector<double> mean(12);
  for (std::size_t i = 0; i < 12; ++i) {
    x[i] = {static_cast<double>(i % 3), static_cast<double>(i) / 4.0};
    mean[i] = 0.5 + 2.0 * x[i][0] - 1.0 * x[i][1];
  }
  EXPECT_EQ(predict_spatial_regression(model_of(SpatialModelKind::SpatialLag, 0.0, std::nullopt), x, w), mean);
  const auto error_model = predict_spatial_regression(model_of(SpatialModelKind::SpatialError, std::nullopt, 0.7), x, w);
  EXPECT_EQ(error_model, predict_spatial_regression(model_of(SpatialModelKind::SpatialError, std::nullopt, -0.3), x, w));
  EXPECT_EQ(error_model, mean);

  // Lag: (I - rho W) y = mean.
  const std::vector<double> lag = predict_spatial_regression(model_of(SpatialModelKind::SpatialLag, 0.6, std::nullopt), x, w);
  const std::vector<double> expected = testing::solve_by_iteration(w, mean, 0.6);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_NEAR(lag[i], expected[i], 1e-12);

  // Durbin: the lagged features come from the weights given to prediction.
  std::vector<double> x0(12);
  for (std::size_t i = 0; i < 12; ++i) x0[i] = x[i][0];
  const std::vector<double> wx0 = testing::lag(w, x0);
  std::vector<double> durbin_mean = mean;
  for (std::size_t i = 0; i < 12; ++i) durbin_mean[i] += 0.25 * wx0[i];
  const auto durbin =
      predict_spatial_regression(model_of(SpatialModelKind::SpatialDurbin, 0.3, std::nullopt, {0.25, 0.0}), x, w);
  const std::vector<double> durbin_expected = testing::solve_by_iteration(w, durbin_mean, 0.3);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_NEAR(durbin[i], durbin_expected[i], 1e-12);
}

TEST(PredictSpatialRegression, Refusals) {
  const auto w = testing::lattice(2, 2);
  const SpatialRegressionModel lag = model_of(SpatialModelKind::SpatialLag, 0.6, std::nullopt);
  EXPECT_EQ(error_of([&] { predict_spatial_regression(lag, Rows{{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, w); }),
            "X has 3 features, but model was fitted with 2");
  EXPECT_EQ(error_of([&] { predict_spatial_regression(lag, Rows{{1, 2, 3}}, w); }),
            "X row count must match spatial weights");
  // Weights whose largest row sum is 2 leave rho = 0.6 outside (-0.5, 0.5).
  const auto heavy = testing::lattice(2, 2, false);
  EXPECT_EQ(error_of([&] { predict_spatial_regression(lag, Rows{{1, 2}, {1, 2}, {1, 2}, {1, 2}}, heavy); }),
            "spatial parameter=0.6 is outside the admissible interval (-0.5, 0.5)");
  geo_core::SpatialWeights zero = w;
  for (double& v : zero.data) v = 0.0;
  EXPECT_EQ(error_of([&] { predict_spatial_regression(lag, Rows{{1, 2}, {1, 2}, {1, 2}, {1, 2}}, zero); }),
            "a spatial dependence model requires at least one positive spatial weight");
  geo_core::SpatialWeights broken = w;
  broken.indptr[1] = 3;
  broken.indptr[2] = 1;
  EXPECT_EQ(error_of([&] { predict_spatial_regression(lag, Rows{{1, 2}}, broken); }),
            "spatial weights must be a valid square CSR matrix");
}

}  // namespace
}  // namespace vantrel::spatial_econ
