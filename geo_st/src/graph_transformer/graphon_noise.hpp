#pragma once

// The graphon profile's logistic noise: one counter-based value per (expert, node, other node,
// unit, step count), so a pass is reproducible for a given state and reseeded by every
// optimiser step. No generator state exists.

#include <cstdint>

namespace vantrel::geo_st {

// The 53-bit draw: the SplitMix64 finaliser of a mix of the five coordinates, shifted right by 11.
std::uint64_t graphon_noise_bits(std::uint64_t expert, std::uint64_t node, std::uint64_t other, std::uint64_t unit,
                                 std::uint64_t steps);

// (bits + 0.5) * 2^-53, strictly inside (0, 1): the largest draw would round to 1.0 and is held
// at the largest double below 1, so that its logit stays finite.
double graphon_uniform(std::uint64_t bits);

// ln(U / (1 - U)) of the draw: a standard logistic sample, always finite.
double graphon_logistic_noise(std::uint64_t bits);

}  // namespace vantrel::geo_st
