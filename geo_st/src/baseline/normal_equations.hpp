#pragma once

// Ridge normal equations of the baseline readouts: G = sum f f^T and b = sum f y over feature rows
// taken in a fixed order. Each entry is summed in row order by exactly one task, so a block of
// rows can be accumulated by many threads with the result of a sequential loop.

#include <cstddef>
#include <span>
#include <vector>

namespace vantrel::geo_st {

struct NormalEquations {
  std::size_t width = 0;    // n features
  std::size_t targets = 0;  // m right-hand sides
  std::vector<double> gram;  // n x n; only the upper triangle until finish()
  std::vector<double> rhs;   // n x m

  NormalEquations(std::size_t width, std::size_t targets);

  // Row j of G (columns j .. n - 1) and of b over `count` feature rows (count x n) and their
  // targets (count x m), rows in order.
  void accumulate_row(std::size_t j, std::span<const double> rows, std::span<const double> targets_block,
                      std::size_t count);

  // All rows of G and b over a block, one task per row of G.
  void accumulate(std::span<const double> rows, std::span<const double> targets_block, std::size_t count);

  // Mirrors the upper triangle (f_j f_k and f_k f_j are the same product, summed in the same
  // order) and adds max(ridge, floor) to the diagonal, a NaN ridge counting as the floor.
  void finish(double ridge, double floor);

  // Gauss-Jordan solutions, one per right-hand side.
  std::vector<std::vector<double>> solve() const;
};

}  // namespace vantrel::geo_st
