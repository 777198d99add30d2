#pragma once

// The deep models' seeded generator: a 64-bit linear congruential state advanced before every
// draw, a draw being the top 53 bits as a fraction.

#include <cstdint>

namespace vantrel::neural::detail {

inline std::uint64_t lcg_advance(std::uint64_t state) {
  return state * 6364136223846793005ULL + 1442695040888963407ULL;
}

// Advances `state` and returns a uniform number in [0, 1).
inline double lcg_unit(std::uint64_t& state) {
  state = lcg_advance(state);
  return static_cast<double>(state >> 11) * 0x1p-53;
}

}  // namespace vantrel::neural::detail
