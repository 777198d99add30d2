#pragma once

// Prediction of a fitted spatial regression on any weights with the fitted feature count.

#include <span>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/geo_core/spatial_weights.hpp"
#include "vantrel/spatial_econ/features.hpp"
#include "vantrel/spatial_econ/model.hpp"

namespace vantrel::spatial_econ {

// c + X beta (+ W X theta for Durbin models), solved through (I - rho W) for models with rho, one
// value per row; accelerated steps run with the model's stored backend selection.
std::vector<double> predict_spatial_regression(const SpatialRegressionModel& model, const FeatureRows& x,
                                               const geo_core::SpatialWeights& weights);

// y with (I - rho W) y = b: a dense solve on the CPU (refused up front when an n x n matrix would
// not fit in memory), or, for a non-"cpu" backend and at least 16384 stored weights, at most 512
// fixed-point steps y <- b + rho W y on the accelerator.
std::vector<double> solve_spatial_lag_system(std::vector<double> b, const geo_core::SpatialWeights& weights,
                                             const accel::BackendSelection& backend, double rho);

}  // namespace vantrel::spatial_econ
