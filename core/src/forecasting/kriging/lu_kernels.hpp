#pragma once
// LU factorisation and triangular solves on caller-owned buffers, so neighbour systems and
// leave-one-out systems reuse one set of buffers per thread.

#include <cstddef>
#include <span>

namespace vantrel::forecasting::detail {

// Factorises the m x m row-major matrix in place; permutation and scales need m entries each.
// Blocked for the cache, yet every entry receives exactly the updates of the textbook elimination,
// in the same order and with the same operands, so the factors are those of the unblocked method.
bool lu_factorize_in_place(std::span<double> matrix, std::size_t m, std::span<std::size_t> permutation,
                           std::span<double> scales);

// Solves for one right-hand side (m values, all finite) into solution (m values).
bool lu_solve_in_place(std::span<const double> factors, std::size_t m, std::span<const std::size_t> permutation,
                       std::span<const double> rhs, std::span<double> solution);

// Solves `count` right-hand sides at once: column b of the m x count row-major block is one system.
// Each column gets the arithmetic of lu_solve_in_place; the factors are read once per block instead of
// once per right-hand side. Right-hand sides must be finite. solved[b] tells whether column b's
// solution is finite.
void lu_solve_block_in_place(std::span<const double> factors, std::size_t m, std::span<const std::size_t> permutation,
                             std::span<const double> rhs_block, std::span<double> solution_block, std::size_t count,
                             std::span<bool> solved);

}  // namespace vantrel::forecasting::detail
