#pragma once

// Fitting a spatial regression: OLS, the spatial lag, spatial Durbin and spatial error models by
// maximum likelihood, and the spatial lag model by two-stage least squares.

#include <optional>
#include <span>
#include <string_view>

#include "vantrel/geo_core/spatial_weights.hpp"
#include "vantrel/spatial_econ/features.hpp"
#include "vantrel/spatial_econ/model.hpp"

namespace vantrel::spatial_econ {

// Resolves the backend (absent: "cpu") for csr_diffusion, affine and dense, checks y, X and W,
// estimates the kind's parameters and returns the assembled model carrying that selection.
// Inputs whose dense n x n work would not fit in this machine's memory are refused before any
// matrix is built, and the likelihood grid runs only as many evaluations at once as fit in half
// of it. Every failure is a SpatialEconError.
SpatialRegressionModel fit_spatial_regression(SpatialModelKind kind, const FeatureRows& x, std::span<const double> y,
                                              const geo_core::SpatialWeights& weights,
                                              std::optional<std::string_view> backend = std::nullopt);

}  // namespace vantrel::spatial_econ
