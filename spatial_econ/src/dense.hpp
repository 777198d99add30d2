#pragma once

// The dense kernels behind linear_algebra.hpp, working in place on row-major n x n blocks, and the
// Gauss-Jordan inverse that the impacts need. Each is arranged for speed (blocked, vectorised,
// rows in parallel) while every entry sees exactly the operations, in exactly the order, of the
// textbook unblocked loop, so results are bitwise those of the plain algorithm on any number of
// threads.

#include <cstddef>
#include <span>

namespace vantrel::spatial_econ::detail {

// Largest absolute entry, NaN ignored, starting from 0.
double largest_absolute_entry(std::span<const double> values);

// ln |det| of the n x n block `a` (destroyed).
double log_abs_determinant_in_place(std::span<double> a, std::size_t n);

// Gauss-Jordan solve of the n x n block `a` (destroyed) with right-hand side `b`, which ends as x.
void solve_linear_system_in_place(std::span<double> a, std::span<double> b, std::size_t n);

// Inverts the n x n matrix held in the left half of the n x 2n block `augmented`, whose right half
// the caller has set to the identity; afterwards the right half holds the inverse. Pivots: the
// largest absolute entry of the column, a later row winning a tie; every other row is updated,
// also where its factor is zero. `tolerance` is the singularity bound.
void gauss_jordan_invert_in_place(std::span<double> augmented, std::size_t n, double tolerance);

}  // namespace vantrel::spatial_econ::detail
