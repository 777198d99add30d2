#pragma once

// The likelihood steps with caller-owned buffers, so that repeated evaluations reuse one n x n
// block per thread instead of allocating one each time.

#include <cstddef>
#include <span>
#include <vector>

#include "vantrel/accel/matrix.hpp"
#include "vantrel/geo_core/spatial_weights.hpp"
#include "vantrel/spatial_econ/estimation.hpp"

namespace vantrel::spatial_econ::detail {

// I - rho W into the first n columns of n rows of `a` (rows `row_stride` apart), after the
// admissibility check under the name "spatial parameter".
void fill_spatial_filter_matrix(const geo_core::SpatialWeights& weights, double rho, std::span<double> a,
                                std::size_t row_stride);

// concentrated_log_likelihood with `scratch` as the n x n block.
SpatialCandidate concentrated_log_likelihood(accel::MatrixView<double> design, std::span<const double> z,
                                             const geo_core::SpatialWeights& weights, double v,
                                             std::vector<double>& scratch);

}  // namespace vantrel::spatial_econ::detail
