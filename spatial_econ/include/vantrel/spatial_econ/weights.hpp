#pragma once

// Spatial weights for regression (the geo core's SpatialWeights, compressed sparse rows) and the
// products built on them. Every failure is a SpatialEconError.

#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/accel/matrix.hpp"
#include "vantrel/geo_core/spatial_weights.hpp"

namespace vantrel::spatial_econ {

// Weights from (row, column, value) triplets: square, finite, zero diagonal; zero values dropped;
// repeated pairs summed; rows divided by their sums when `row_standardize`.
geo_core::SpatialWeights spatial_weights_from_triplets(std::size_t n_rows, std::size_t n_cols,
                                                       std::span<const std::uint64_t> rows,
                                                       std::span<const std::uint64_t> cols,
                                                       std::span<const double> values, bool row_standardize);

// A valid square CSR structure with in-range columns, non-negative finite values and no non-zero
// diagonal entry.
void validate_spatial_weights(const geo_core::SpatialWeights& weights);

// W v (length n_nodes); on the accelerator in single precision from 16384 stored entries when the
// selection is not "cpu".
std::vector<double> spatial_lag_vector(const geo_core::SpatialWeights& weights, std::span<const double> v,
                                       const accel::BackendSelection& backend);

// intercept + Σ_j x_j b_j per row, by the accelerator's affine-scores operation (its CPU kernel below
// 16384 products or for a "cpu" selection).
std::vector<double> affine_fitted_values(accel::MatrixView<double> rows, std::span<const double> coefficients,
                                         double intercept, const accel::BackendSelection& backend);

// The weights as the accelerator takes them: 32-bit offsets and columns, single-precision values.
struct AcceleratorCsrArrays {
  std::vector<std::uint32_t> indptr;
  std::vector<std::uint32_t> indices;
  std::vector<float> data;
};
AcceleratorCsrArrays accelerator_csr_arrays(const geo_core::SpatialWeights& weights);

}  // namespace vantrel::spatial_econ
