#include "baseline/dcrnn_readout_sums.hpp"

#include <algorithm>

#include "engine_support.hpp"

namespace vantrel::geo_st {

namespace {

constexpr std::size_t readout_tile_columns = 8;  // four pairs
// A group's tiles all pass over one short run of rows while it is in the first-level cache, rather
// than each tile streaming the whole block again.
constexpr std::size_t readout_tiles_per_group = 4;
constexpr std::size_t readout_rows_per_pass = 64;

// Two doubles, element-wise IEEE operations like the scalar ones; read and written unaligned.
typedef double ReadoutPair __attribute__((vector_size(2 * sizeof(double)), aligned(sizeof(double))));

// Entry (j, c) of a tile gains f[j] * f[c] for every row: the product and the order of the plain
// loop over rows, with sixteen running sums kept in registers as pairs of columns.
void accumulate_readout_tile(double* sums, std::size_t stride, std::size_t row, std::size_t column,
                             const double* rows, std::size_t count) {
  ReadoutPair* upper = reinterpret_cast<ReadoutPair*>(sums + row * stride + column);
  ReadoutPair* lower = reinterpret_cast<ReadoutPair*>(sums + (row + 1) * stride + column);
  ReadoutPair a0 = upper[0], a1 = upper[1], a2 = upper[2], a3 = upper[3];
  ReadoutPair b0 = lower[0], b1 = lower[1], b2 = lower[2], b3 = lower[3];
  for (std::size_t r = 0; r < count; ++r) {
    const double* f = rows + r * stride;
    const ReadoutPair* fc = reinterpret_cast<const ReadoutPair*>(f + column);
    const ReadoutPair c0 = fc[0], c1 = fc[1], c2 = fc[2], c3 = fc[3];
    const ReadoutPair fa = {f[row], f[row]};
    const ReadoutPair fb = {f[row + 1], f[row + 1]};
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
      stride_(checked_sum(width, readout_tile_columns) / readout_tile_columns * readout_tile_columns),
      pair_rows_(checked_sum(width, 1) / 2 * 2) {
  // Tiles wholly below the diagonal hold only mirrored entries and are skipped.
  for (std::size_t row = 0; row < pair_rows_; row += 2) {
    for (std::size_t column = 0; column < stride_; column += readout_tile_columns) {
      if (column + readout_tile_columns - 1 >= row) tiles_.push_back({row, column});
    }
  }
  sums_ = sized_vector<double>(checked_product(horizon, checked_product(pair_rows_, stride_)));
}

std::size_t DcrnnReadoutSums::groups() const {
  return (tiles_.size() + readout_tiles_per_group - 1) / readout_tiles_per_group;
}

void DcrnnReadoutSums::accumulate(std::size_t q, std::size_t group, std::span<const double> rows, std::size_t count) {
  double* sums = sums_.data() + q * pair_rows_ * stride_;
  const std::size_t first = group * readout_tiles_per_group;
  const std::size_t last = std::min(first + readout_tiles_per_group, tiles_.size());
  for (std::size_t r = 0; r < count; r += readout_rows_per_pass) {
    const std::size_t run = std::min(readout_rows_per_pass, count - r);
    for (std::size_t tile = first; tile < last; ++tile) {
      accumulate_readout_tile(sums, stride_, tiles_[tile].row, tiles_[tile].column, rows.data() + r * stride_, run);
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
