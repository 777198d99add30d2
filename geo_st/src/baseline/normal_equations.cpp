#include "baseline/normal_equations.hpp"

#include "baseline/numeric.hpp"
#include "engine_support.hpp"

namespace vantrel::geo_st {

NormalEquations::NormalEquations(std::size_t width, std::size_t targets)
    : width(width),
      targets(targets),
      gram(sized_vector<double>(checked_product(width, width))),
      rhs(sized_vector<double>(checked_product(width, targets))) {}

void NormalEquations::accumulate_row(std::size_t j, std::span<const double> rows,
                                     std::span<const double> targets_block, std::size_t count) {
  const std::size_t n = width;
  const std::size_t m = targets;
  double* g = gram.data() + j * n;
  double* b = rhs.data() + j * m;
  for (std::size_t r = 0; r < count; ++r) {
    const double* f = rows.data() + r * n;
    const double* y = targets_block.data() + r * m;
    const double fj = f[j];
    for (std::size_t k = j; k < n; ++k) g[k] += fj * f[k];
    for (std::size_t c = 0; c < m; ++c) b[c] += fj * y[c];
  }
}

void NormalEquations::accumulate(std::span<const double> rows, std::span<const double> targets_block,
                                 std::size_t count) {
  run_indexed_tasks(width, [&](std::size_t j) { accumulate_row(j, rows, targets_block, count); });
}

void NormalEquations::finish(double ridge, double floor) {
  const double penalty = ridge >= floor ? ridge : floor;
  for (std::size_t j = 0; j < width; ++j) {
    for (std::size_t k = j + 1; k < width; ++k) gram[k * width + j] = gram[j * width + k];
    gram[j * width + j] += penalty;
  }
}

std::vector<std::vector<double>> NormalEquations::solve() const {
  return gauss_jordan_solve_many(gram, width, rhs, targets);
}

}  // namespace vantrel::geo_st
