#pragma once
// The ordinary-kriging system: the variogram matrix of a set of observations bordered by the drift
// terms, its LU factorisation with scaled partial pivoting and a relative singularity test, the
// triangular solve, and the all-neighbour system that is factorised once and solved per target.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/forecasting/kriging/config.hpp"

namespace vantrel::forecasting {

// A square matrix of doubles, rows stored one after another.
struct KrigingMatrix {
  std::size_t size = 0;
  std::vector<double> entries;  // size * size

  double operator()(std::size_t row, std::size_t column) const { return entries[row * size + column]; }
  double& operator()(std::size_t row, std::size_t column) { return entries[row * size + column]; }
};

// Below the diagonal the multipliers of the unit lower factor; on and above it the upper factor.
// permutation[i] is the input row that factorised row i holds.
struct KrigingLuFactors {
  std::size_t size = 0;
  std::vector<double> rows;  // size * size
  std::vector<std::size_t> permutation;
};

struct OrdinaryKrigingSystem {
  OrdinaryKrigingConfig config;  // an all-neighbour configuration
  std::vector<KrigingObservation> observations;
  KrigingLuFactors factors;
  accel::BackendSelection backend;
  std::size_t drift_term_count = 1;
};

// Observations 0..n-1 then the drift terms: variogram values off the diagonal, 0 on it whatever the
// nugget, each observation's drift terms (1, then x and y for the linear drift) in the border, and a
// zero corner. Built from the accelerator's single-precision distances when the selection is not
// "cpu" and n * n >= 16384.
KrigingMatrix build_kriging_matrix(std::span<const KrigingObservation> observations,
                                   const OrdinaryKrigingConfig& config, const accel::BackendSelection& backend);

// Nothing when an entry is not finite, a row is all zeros, or a pivot is too small relative to its
// row's scale: |pivot| <= max(scale, smallest normal) * 2^-45. Among pivot candidates of equal scaled
// magnitude the one with the largest row index wins.
std::optional<KrigingLuFactors> kriging_lu_factorize(KrigingMatrix matrix);

// Nothing when the right-hand side has the wrong length or a value that is not finite, or when the
// solution is not finite.
std::optional<std::vector<double>> kriging_lu_solve(const KrigingLuFactors& factors, std::span<const double> rhs);

// Fails with the configuration and observation messages, "OrdinaryKrigingSystem requires all-neighbor
// config; ...", the neighbour and drift counts, the backend messages and the singular-system message.
OrdinaryKrigingSystem build_ordinary_kriging_system(std::span<const KrigingObservation> observations,
                                                    const OrdinaryKrigingConfig& config,
                                                    std::string_view backend_name);

}  // namespace vantrel::forecasting
