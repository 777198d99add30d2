#pragma once

// The working scales of the two targets: the observed mask, ln(primary) (0 where unobserved) and
// ln(1 + secondary), with the residuals read through them instead of stored, so that a fit holds
// no more panels than the model keeps.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "frame_view.hpp"

namespace vantrel::geo_st::market {

// A sum of squares at or below this is degenerate: it yields no slope and no correlation.
inline constexpr double kDegenerate = 1e-12;

// The weekly slot of a timestamp: its remainder modulo 7, taken non-negative.
inline std::size_t weekly_slot(std::int64_t timestamp) {
  const std::int64_t r = timestamp % 7;
  return static_cast<std::size_t>(r < 0 ? r + 7 : r);
}

// The panels of a frame, or the first rows of another frame's panels: a refit on a frame's first
// rows takes the same logarithms of the same values, so it reads them where the full fit keeps them.
// The rows are read through spans into the panels' own storage or into the panels they were cut
// from (which must outlive them); moving keeps the storage, copying is refused.
struct Panels {
  std::size_t rows = 0;
  std::size_t lanes = 0;
  std::span<const std::vector<double>> log_primary;    // P[t][l]
  std::span<const std::vector<double>> log_secondary;  // S[t][l]
  std::span<const std::uint8_t> observed;              // O, row-major

  Panels() = default;
  Panels(Panels&&) = default;
  Panels& operator=(Panels&&) = default;
  Panels(const Panels&) = delete;
  Panels& operator=(const Panels&) = delete;

  bool is_observed(std::size_t t, std::size_t l) const { return observed[t * lanes + l] != 0; }
  std::span<const std::uint8_t> observed_row(std::size_t t) const { return observed.subspan(t * lanes, lanes); }

  // The rows of panels built from a frame (empty for panels cut from others), for a model to keep.
  std::vector<std::vector<double>> owned_primary;
  std::vector<std::vector<double>> owned_secondary;
  std::vector<std::uint8_t> owned_observed;
};

Panels build_panels(const FrameView& frame);

// The first `rows` rows of `panels`, read where `panels` keeps them.
Panels leading_panels(const Panels& panels, std::size_t rows);

// R[t][l]: the primary residual, 0 where unobserved.
inline double primary_residual(const Panels& p, std::span<const double> primary_means, std::size_t t, std::size_t l) {
  return p.is_observed(t, l) ? p.log_primary[t][l] - primary_means[l] : 0.0;
}
// Q[t][l]: the secondary residual.
inline double secondary_residual(const Panels& p, std::span<const double> secondary_means, std::size_t t,
                                 std::size_t l) {
  return p.log_secondary[t][l] - secondary_means[l];
}

}  // namespace vantrel::geo_st::market
