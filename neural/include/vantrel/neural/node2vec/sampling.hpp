#pragma once

// Alias tables: constant-time draws from a discrete distribution.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/neural/splitmix.hpp"

namespace vantrel::neural {

struct AliasTable {
  std::vector<float> prob;
  std::vector<std::uint64_t> alias;
};

// Refuses "alias sampler requires at least one weight", "alias sampler weights must be finite and
// non-negative", "alias sampler weights must have positive total mass" and, when their sum
// overflows, "alias sampler weights must have a finite total mass".
AliasTable build_alias_table(std::span<const float> weights);

// column = next draw mod n; the column itself when prob[column] > the next uniform, else its
// alias. Two draws.
std::uint64_t alias_draw(const AliasTable& table, SplitMix64& stream);

}  // namespace vantrel::neural
