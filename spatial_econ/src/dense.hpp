#pragma once

// The dense kernels behind linear_algebra.hpp, working in place on row-major n x n blocks, and the
// Gauss-Jordan inverse that the impacts need. Each is arranged for speed (blocked, vectorised,
// rows in parallel) while every entry sees exactly the operations, in exactly the order, of the
// textbook unblocked loop, so results are bitwise those of the plain algorithm on any number of
// threads.

#include <cstddef>
#include <span>
#include <vector>

namespace vantrel::spatial_econ::detail {

// Largest absolute entry, NaN ignored, starting from 0.
double largest_absolute_entry(std::span<const double> values);

// Where a matrix can hold non-zeros, as the caller that built it knows.
struct ZeroStructure {
  std::vector<std::size_t> last_row;  // per column: the last row that can be non-zero (at least the column)
  std::vector<std::size_t> row_end;   // per row: one past the last column that can be non-zero (above the row)
  double largest_entry = 0.0;         // the largest absolute entry
};

// ln |det| of the n x n block `a` (destroyed). For a matrix strictly diagonally dominant by rows
// (as I - vW for an admissible v) the caller may pass its zero structure; blocks of exact zeros are
// then left out: the result is the same to the bit, at a fraction of the work on sparse, locally
// ordered matrices. Without it the plain factorisation runs.
double log_abs_determinant_in_place(std::span<double> a, std::size_t n, const ZeroStructure* zeros);

// n * max(1, largest_entry) * 2.220446049250313e-16 * 64: a pivot of this magnitude or less is
// singular.
double singularity_tolerance(std::size_t n, double largest_entry);

// The factorisation above continued on a trailing block: `tol` is that of the whole matrix and
// `sum` the logarithms of the pivots already taken, to which this block's are added in order.
double log_abs_determinant_continued(std::span<double> a, std::size_t n, const ZeroStructure* zeros, double tol,
                                     double sum);

// ln |det| of the n x n block `a` (destroyed) whose non-zeros lie on the diagonal and at the
// listed (row, column) positions (compressed rows), strictly diagonally dominant by rows, with
// `largest_entry` its largest magnitude. The same to the bit as the plain factorisation; takes
// the envelope path above when the non-zeros hug the diagonal, else log_abs_determinant_by_fill.
double log_abs_determinant_of_sparse(std::span<double> a, std::size_t n, std::span<const std::size_t> row_starts,
                                     std::span<const std::size_t> columns, double largest_entry);

// The same, pivot by pivot touching only the rows and columns that can hold a non-zero (fill-in
// is tracked as it arises), until what is left is dense enough for the blocked kernels. Every
// value computed sees the operations of the plain loop in its order, so the result is the same
// to the bit.
double log_abs_determinant_by_fill(std::span<double> a, std::size_t n, std::span<const std::size_t> row_starts,
                                   std::span<const std::size_t> columns, double largest_entry);

// Gauss-Jordan solve of the n x n block `a` (destroyed) with right-hand side `b`, which ends as x.
void solve_linear_system_in_place(std::span<double> a, std::span<double> b, std::size_t n);

// Inverts the n x n matrix held in the left half of the n x 2n block `augmented`, whose right half
// the caller has set to the identity; afterwards the right half holds the inverse. Pivots: the
// largest absolute entry of the column, a later row winning a tie; every other row is updated as
// if also where its factor is zero (work on exact zeros that cannot change a value is left out).
// `tolerance` is the singularity bound.
void gauss_jordan_invert_in_place(std::span<double> augmented, std::size_t n, double tolerance);

}  // namespace vantrel::spatial_econ::detail
