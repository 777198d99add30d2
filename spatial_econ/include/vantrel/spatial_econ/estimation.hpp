#pragma once

// The building blocks of the spatial regression fits: designs, least squares by the normal
// equations, the spatial lag of a matrix, the admissible interval of a spatial parameter, the
// dense spatial filter I - vW, the Gaussian and the concentrated log-likelihoods and the search
// over the spatial parameter (201-point grid, then 80 golden-section steps).

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/accel/matrix.hpp"
#include "vantrel/geo_core/spatial_weights.hpp"
#include "vantrel/spatial_econ/features.hpp"

namespace vantrel::spatial_econ {

// Row count against node_count, at least one row, at least one feature, rectangular, finite; the
// messages name `name`.
void validate_feature_matrix(const FeatureRows& x, std::size_t node_count, std::string_view name = "X");

// The rows packed into one block (the caller has validated them).
accel::Matrix<double> pack_feature_rows(const FeatureRows& x);

// Each row with 1.0 put in front.
accel::Matrix<double> design_with_intercept(accel::MatrixView<double> x);

// Least-squares coefficients of y on the design's columns by the normal equations; on the
// accelerator's dense layer in single precision when the selection is not "cpu" and n*p*p reaches
// 16384.
std::vector<double> solve_normal_equations(accel::MatrixView<double> design, std::span<const double> y,
                                           const accel::BackendSelection& selection);

// W X: row i is the sum over row i's stored entries (j, w) of w times row j of X.
accel::Matrix<double> spatial_lag_matrix(const geo_core::SpatialWeights& weights, const FeatureRows& x,
                                         const accel::BackendSelection& selection);

// 1 / (largest row sum of W); "a spatial dependence model requires at least one positive spatial
// weight" when that sum is not positive and finite.
double spatial_parameter_bound(const geo_core::SpatialWeights& weights);

// "{name}={value} is outside the admissible interval (-{bound}, {bound})" unless |value| < bound.
void check_spatial_parameter(std::string_view name, double value, double bound);

// The dense n_nodes x n_nodes matrix I - rho W, after checking rho against the bound under the
// name "spatial parameter".
accel::Matrix<double> spatial_filter_matrix(const geo_core::SpatialWeights& weights, double rho);

// log_det - (n/2)(ln(2 pi sigma2) + 1) with sigma2 the mean squared residual.
double gaussian_log_likelihood(std::span<const double> residuals, double log_det);

// One evaluated value of the spatial parameter.
struct SpatialCandidate {
  std::vector<double> beta;  // least-squares coefficients, intercept first
  double parameter = 0.0;
  double log_likelihood = 0.0;
};

// The likelihood of the filtered response z on the (filtered) design at parameter v: least squares
// on the CPU, then ln|det(I - vW)|.
SpatialCandidate concentrated_log_likelihood(accel::MatrixView<double> design, std::span<const double> z,
                                             const geo_core::SpatialWeights& weights, double v);

// Maximises evaluate over (-bound, bound): the 201 grid points run in parallel (at most
// `max_concurrent` at a time, 0 meaning the pool's size), an optimum on either end of the grid is
// refused, then 80 golden-section steps refine it between the best point's neighbours. 283
// evaluations; the first failure ends the search.
SpatialCandidate search_spatial_parameter(double bound, const std::function<SpatialCandidate(double)>& evaluate,
                                          std::size_t max_concurrent = 0);

}  // namespace vantrel::spatial_econ
