#pragma once

// The steps of the invariant representation report that have names of their own.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/accel/matrix.hpp"

namespace vantrel::geo_causal::detail {

// Region labels in ascending byte order and the region of every row.
struct RegionIndex {
  std::vector<std::string_view> labels;
  std::vector<std::size_t> row_region;
  std::vector<std::size_t> region_rows;  // row count per region
};

RegionIndex index_regions(std::span<const std::string> labels);

// Column means with every value divided by the row count before it is added, in row order.
// Column ranges run on the worker pool; each column's sum keeps its order.
std::vector<double> column_means(accel::MatrixView<double> rows);

// Per region (label order): the column sums of its rows in row order divided by its row count.
accel::Matrix<double> region_feature_means(accel::MatrixView<double> rows, const RegionIndex& regions);

// Ridge regression on the listed rows: coefficients, intercept first, solving
// (sum t t' + 1e-6 I without the intercept entry) beta = sum t y with t = (1, x).
std::vector<double> fit_ridge_outcome_model(accel::MatrixView<double> rows, std::span<const double> outcomes,
                                            std::span<const std::size_t> row_indices,
                                            const accel::BackendSelection& selection);

// Gauss-Jordan elimination with partial pivoting (the earliest row wins a tie). A pivot below
// 1e-12 in absolute value leaves its column as it is, so a singular system never fails. `a` is
// n x n, row-major; both arguments are consumed; returns the solution.
std::vector<double> solve_gauss_jordan(std::vector<double> a, std::vector<double> rhs);

double rows_mean_squared_error(accel::MatrixView<double> rows, std::span<const double> outcomes,
                               std::span<const std::size_t> row_indices, std::span<const double> coefficients,
                               const accel::BackendSelection& selection);

// Mean Euclidean distance of the region centroids from the overall mean vector.
double region_centroid_dispersion(accel::MatrixView<double> rows, const RegionIndex& regions,
                                  const accel::BackendSelection& selection);

// Mean L1 distance between consecutive rows; 0 with fewer than two rows.
double consecutive_row_l1_mean(accel::MatrixView<double> rows);

}  // namespace vantrel::geo_causal::detail
