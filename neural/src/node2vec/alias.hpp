#pragma once

// Alias tables built into reusable buffers, for the walks' per-step tables.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/neural/splitmix.hpp"

namespace vantrel::neural::detail {

struct AliasBuffers {
  std::vector<float> scaled;
  std::vector<float> prob;
  std::vector<std::uint64_t> alias;
  std::vector<std::size_t> small;
  std::vector<std::size_t> large;
};

// Fills buffers.prob and buffers.alias (n entries each) from the weights; throws the table's
// refusals.
void build_alias_into(std::span<const float> weights, AliasBuffers& buffers);

inline std::uint64_t alias_draw_from(std::span<const float> prob, std::span<const std::uint64_t> alias,
                                     SplitMix64& stream) {
  const std::uint64_t column = stream.next() % prob.size();
  const float coin = stream.next_unit_f32();
  return prob[column] > coin ? column : alias[column];
}

}  // namespace vantrel::neural::detail
