#pragma once

// Dense linear algebra of the spatial regressions. Square matrices are row-major
// accel::Matrix<double> blocks. The routines always run on the CPU in double precision and share
// one singularity rule: a pivot of absolute value at most
// n * max(1, largest absolute entry) * 2.220446049250313e-16 * 64 makes the system singular.

#include <span>
#include <vector>

#include "vantrel/accel/matrix.hpp"

namespace vantrel::spatial_econ {

// x with A x = b, by Gauss-Jordan elimination with partial pivoting (ties keep the earliest row).
// "linear system must be a finite non-empty square matrix"; SpatialEconError SingularSystem.
std::vector<double> solve_linear_system(accel::Matrix<double> a, std::vector<double> b);

// ln |det A| by LU factorisation with partial pivoting (ties go to the later row); the sign is not
// kept. An empty matrix gives 0. SingularSystem; "spatial log determinant is not finite".
double log_abs_determinant(accel::Matrix<double> a);

// a[i] - b[i] for every i below the shorter length.
std::vector<double> vector_difference(std::span<const double> a, std::span<const double> b);

}  // namespace vantrel::spatial_econ
