// Small helpers the C++ benchmarks share: elapsed wall time and a seeded uniform generator, so every
// benchmark draws the same synthetic numbers from the same seed.
#pragma once

#include <chrono>
#include <cstdint>

namespace vantrel::bench {

// Milliseconds since `t0`.
inline double since_ms(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Advances the 64-bit linear congruential state `s` and returns a uniform number in [0, 1).
inline double uniform(std::uint64_t& s) {
  s = s * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<double>(s >> 11) / 9007199254740992.0;
}

}  // namespace vantrel::bench
