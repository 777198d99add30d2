#pragma once

// The integer hash behind the flow head's samples and the diffusion shocks: no random stream, so
// equal inputs give equal outputs on every machine and thread count.

#include <cstdint>

namespace vantrel::prob::detail {

// (1103515245·a + 12345·b + 1103725110) mod 2^64, then mod 10000: a bucket in 0..9999.
inline std::uint64_t scenario_bucket(std::uint64_t a, std::uint64_t b) noexcept {
  const std::uint64_t h = 1103515245u * a + 12345u * b + 1103725110u;
  return h % 10000u;
}

}  // namespace vantrel::prob::detail
