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

struct Panels {
  std::size_t rows = 0;
  std::size_t lanes = 0;
  std::vector<std::vector<double>> log_primary;    // P[t][l]
  std::vector<std::vector<double>> log_secondary;  // S[t][l]
  std::vector<std::uint8_t> observed;              // O, row-major

  bool is_observed(std::size_t t, std::size_t l) const { return observed[t * lanes + l] != 0; }
  std::span<const std::uint8_t> observed_row(std::size_t t) const {
    return std::span<const std::uint8_t>(observed).subspan(t * lanes, lanes);
  }
};

Panels build_panels(const FrameView& frame);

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
