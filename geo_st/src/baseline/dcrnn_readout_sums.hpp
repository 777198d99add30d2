#pragma once

// The DCRNN readout systems of every forecast step, summed over rollout rows laid out for the
// accumulation: each node's row is its P readout features, its target, then zeros up to a multiple
// of eight values. Every entry of G and b is one sum over the rows in the order they are added,
// whatever the number of threads; the work is cut into fixed tiles of two feature rows by eight
// columns, so the sums stay in registers across the rows, and each tile belongs to one group, the
// unit of work of one task.

#include <cstddef>
#include <span>
#include <vector>

#include "baseline/normal_equations.hpp"

namespace vantrel::geo_st {

class DcrnnReadoutSums {
 public:
  DcrnnReadoutSums(std::size_t horizon, std::size_t width);

  // Values per padded row: width + 1, rounded up to a multiple of eight.
  std::size_t stride() const { return stride_; }
  // Groups of tiles per forecast step; tasks are (step, group) pairs.
  std::size_t groups() const;

  // Adds `count` padded rows to one group of step q's sums, rows in order.
  void accumulate(std::size_t q, std::size_t group, std::span<const double> rows, std::size_t count);

  // Step q's upper triangle of G and its b, ready for finish() and solve().
  NormalEquations equations(std::size_t q) const;

 private:
  struct Tile {
    std::size_t row;     // first of its two feature rows
    std::size_t column;  // first of its eight columns
  };

  std::size_t width_;
  std::size_t stride_;
  std::size_t pair_rows_;            // width rounded up to even
  std::vector<Tile> tiles_;
  std::vector<double> sums_;         // per step: pair_rows_ x stride_
};

}  // namespace vantrel::geo_st
