#pragma once
// Helpers of the kriging system shared by the prediction paths.

#include <cstddef>
#include <span>

#include "vantrel/forecasting/kriging/config.hpp"

namespace vantrel::forecasting::detail {

// Drift term q (0: the constant 1, 1: x, 2: y) of a point; coordinates are taken unchanged.
inline double drift_term(std::size_t q, double x, double y) { return q == 0 ? 1.0 : (q == 1 ? x : y); }

// Whether a x b reaches `threshold` (without overflowing).
inline bool product_reaches(std::size_t a, std::size_t b, std::size_t threshold) {
  return a != 0 && b >= (threshold + a - 1) / a;
}

// The kriging matrix of the observations into `matrix` ((n + t) x (n + t), row-major), on the
// calling thread: small neighbour systems.
void fill_kriging_matrix_sequential(std::span<const KrigingObservation> observations,
                                    const OrdinaryKrigingConfig& config, std::span<double> matrix);

}  // namespace vantrel::forecasting::detail
