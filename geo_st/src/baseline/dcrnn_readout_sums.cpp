#include "baseline/dcrnn_readout_sums.hpp"

#include <algorithm>

#include "engine_support.hpp"

namespace vantrel::geo_st {

namespace {

constexpr std::size_t tile_columns = 8;  // four pairs
// A group's tiles all pass over one short run of rows while it is in the first-level cache, rather
// than each tile streaming the whole block again.
constexpr std::size_t tiles_per_group = 4;
constexpr std::size_t rows_per_pass = 64;

// Two doubles, element-wise IEEE operations like the scalar ones; read and written unaligned.
typedef double Pair __attribute__((vector_size(2 * sizeof(double)), aligned(sizeof(double))));

// Entry (j, c) of a tile gains f[j] * f[c] for every row: the product and the order of the plain
// loop over rows, with sixteen running sums kept in registers as pairs of columns.
void accumulate_tile(double* sums, std::size_t stride, std::size_t row, std::size_t column, const double* rows,
                     std::size_t count) {
  Pair* upper = reinterpret_cast<Pair*>(sums + row * stride + column);
  Pair* lower = reinterpret_cast<Pair*>(sums + (row + 1) * stride + column);
  Pair a0 = upper[0], a1 = upper[1], a2 = upper[2], a3 = upper[3];
  Pair b0 = lower[0], b1 = lower[1], b2 = lower[2], b3 = lower[3];
  for (std::size_t r = 0; r < count; ++r) {
    const double* f = rows + r * stride;
    const Pair* fc = reinterpret_cast<const Pair*>(f + column);
    const Pair c0 = fc[0], c1 = fc[1], c2 = fc[2], c3 = fc[3];
    const Pair fa = {f[row], f[row]};
    const Pair fb = {f[row + 1], f[row + 1]};
    a0 += fa * c0;
    a1 += fa * c1;
    a2 += fa * c2;
    a3 += fa * c3;
    b0 += fb * c0;
    b1 += fb * c1;
    b2 += fb * c2;
    b3 += fb * c3;
  }
  upper[0] = a0, upper[1] = a1, upper[2] = a2, upper[3] = a3;
  lower[0] = b0, lower[1] = b1, lower[2] = b2, lower[3] = b3;
}

}  // namespace

DcrnnReadoutSums::DcrnnReadoutSums(std::size_t horizon, std::size_t width)
    : width_(width),
      stride_(checked_sum(width, tile_columns) / tile_columns * tile_columns),
      pair_rows_(checked_sum(width, 1) / 2 * 2) {
  // Tiles wholly below the diagonal hold only mirrored entries and are skipped.
  for (std::size_t row = 0; row < pair_rows_; row += 2) {
    for (std::size_t column = 0; column < stride_; column += tile_columns) {
      if (column + tile_columns - 1 >= row) tiles_.push_back({row, column});
    }
  }
  sums_ = sized_vector<double>(checked_product(horizon, checked_product(pair_rows_, stride_)));
}

std::size_t DcrnnReadoutSums::groups() const { return (tiles_.size() + tiles_per_group - 1) / tiles_per_group; }

void DcrnnReadoutSums::accumulate(std::size_t q, std::size_t group, std::span<const double> rows, std::size_t count) {
  double* sums = sums_.data() + q * pair_rows_ * stride_;
  const std::size_t first = group * tiles_per_group;
  const std::size_t last = std::min(first + tiles_per_group, tiles_.size());
  for (std::size_t r = 0; r < count; r += rows_per_pass) {
    const std::size_t run = std::min(rows_per_pass, count - r);
    for (std::size_t tile = first; tile < last; ++tile) {
      accumulate_tile(sums, stride_, tiles_[tile].row, tiles_[tile].column, rows.data() + r * stride_, run);
    }
  }
}

NormalEquations DcrnnReadoutSums::equations(std::size_t q) const {
  NormalEquations system(width_, 1);
  const double* sums = sums_.data() + q * pair_rows_ * stride_;
  for (std::size_t j = 0; j < width_; ++j) {
    std::copy_n(sums + j * stride_ + j, width_ - j, system.gram.begin() + static_cast<std::ptrdiff_t>(j * width_ + j));
    system.rhs[j] = sums[j * stride_ + width_];
  }
  return system;
}

}  // namespace vantrel::geo_st
