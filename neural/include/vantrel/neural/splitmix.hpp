#pragma once

// The SplitMix64 stream every seeded draw of the graph embeddings comes from.

#include <cstdint>

namespace vantrel::neural {

class SplitMix64 {
 public:
  explicit constexpr SplitMix64(std::uint64_t state) noexcept : state_(state) {}

  constexpr std::uint64_t next() noexcept {
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  // The draw rounded to the nearest float, times 2^-64: in [0, 1], exactly 1 possible.
  float next_unit_f32() noexcept { return unit_f32(next()); }

  static float unit_f32(std::uint64_t draw) noexcept { return static_cast<float>(draw) * 0x1p-64f; }

  constexpr std::uint64_t state() const noexcept { return state_; }

 private:
  std::uint64_t state_;
};

}  // namespace vantrel::neural
