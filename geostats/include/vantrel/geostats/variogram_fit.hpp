#pragma once

// Weighted least-squares choice of a variogram model over a grid of candidates.

#include <optional>
#include <span>
#include <string_view>

#include "vantrel/geostats/kernel.hpp"
#include "vantrel/geostats/semivariogram.hpp"

namespace vantrel::geostats {

struct VariogramFit {
  CovarianceKernel kernel = CovarianceKernel::Exponential;
  double range = 0.0;
  double sill = 0.0;
  double nugget = 0.0;
  double weighted_sse = 0.0;

  friend bool operator==(const VariogramFit&, const VariogramFit&) = default;
};

// Every (kernel, range, sill, nugget) candidate, nugget fastest, scored by
// sum over bins of (pair_count * d) * d with d = semivariance - ((1 - (rho*sill)/sill)*sill + nugget);
// the smallest score wins, ties to the lowest candidate. An empty kernel list means exponential.
// The backend (absent: "auto") evaluates all candidates in one dense-layer call when the workload
// 2 * bins * candidates reaches 16384 on an accelerator; otherwise candidates run in parallel on
// the CPU.
VariogramFit fit_variogram_wls(std::span<const VariogramBin> bins, std::span<const CovarianceKernel> kernels,
                               std::span<const double> range_candidates, std::span<const double> sill_candidates,
                               std::span<const double> nugget_candidates,
                               std::optional<std::string_view> backend = std::nullopt);

}  // namespace vantrel::geostats
