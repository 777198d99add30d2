#pragma once

// The numeric kernels the piecewise linear seasonal fit shares between its single passes and the
// series fit: row targets, normal-equation accumulation, the penalised Gauss-Jordan solve with its
// coordinate-descent refinement, and the covariance inverse. Matrices are row-major n-by-n spans;
// the solver owns its work buffers, so repeated passes of one series allocate nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/forecasting/local/algorithms/piecewise_design.hpp"

namespace vantrel::forecasting::detail {

// The cap and floor of a training row and its target on the scale the model is fitted on (the logit
// of its position between floor and cap for logistic growth): "logistic piecewise seasonal targets
// must be strictly between floor and cap".
struct PiecewiseRowTarget {
  PiecewiseCapFloor bounds;
  double transformed = 0.0;
};
PiecewiseRowTarget piecewise_row_target(const ForecastRow& row, const PiecewiseLinearSeasonalConfig& config);

// b[j] += x[j] w y and the upper triangle a[j][k] += x[j] w x[k] (k >= j), in that product order.
void accumulate_normal_row(std::span<double> a, std::span<double> b, std::span<const double> x, double w, double y);

// Copies the upper triangle onto the lower, then adds penalty[j] to a[j][j] for j >= 1.
void finish_normal_matrix(std::span<double> a, std::size_t n, std::span<const double> penalty);

class PiecewiseNormalSolver {
 public:
  explicit PiecewiseNormalSolver(std::size_t max_size);

  // The solution of a (n by n) x = b into `x`; false when unsolvable. `signs` covers at least the n
  // unknowns; `any_sign` tells whether some sign of the configuration's design is non-zero.
  bool solve(std::span<const double> a, std::span<const double> b, std::size_t n, std::size_t changepoint_count,
             double l1, std::span<const std::int8_t> signs, bool any_sign, std::span<double> x);

  // The inverse of a (n by n) into `inverse`; false at a pivot below 1e-12.
  bool invert(std::span<const double> a, std::size_t n, std::span<double> inverse);

 private:
  std::vector<double> m_;
  std::vector<double> v_;
};

}  // namespace vantrel::forecasting::detail
