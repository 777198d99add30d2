#pragma once

// The model assembly every fit ends in: residuals, sigma2, the likelihood criteria, the average
// direct, indirect and total impacts of models with a spatially lagged response, residual Moran's I
// and the isolated rows of the weights.

#include <optional>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/geo_core/spatial_weights.hpp"
#include "vantrel/spatial_econ/model.hpp"

namespace vantrel::spatial_econ {

// What a fit hands over.
struct SpatialFitResult {
  SpatialModelKind kind = SpatialModelKind::Ols;
  std::vector<double> coefficients;
  std::vector<double> durbin_coefficients;
  std::optional<double> rho;
  std::optional<double> lambda;
  double intercept = 0.0;
  std::optional<double> log_likelihood;
  std::vector<double> fitted_values;
};

// The finished model; its backend is the "cpu" selection (the fit puts its own in afterwards).
// The impacts invert the dense I - rho W (refused up front when two n x n matrices would not fit
// in memory); S W runs on the accelerator for dense enough weights when `backend` is not "cpu".
SpatialRegressionModel spatial_regression_diagnostics(SpatialFitResult fit, std::vector<double> y,
                                                      const geo_core::SpatialWeights& weights,
                                                      const accel::BackendSelection& backend);

}  // namespace vantrel::spatial_econ
