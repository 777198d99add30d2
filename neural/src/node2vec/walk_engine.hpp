#pragma once

// The walks and pairs of one training run in flat buffers: walk w at walks[w * L, w * L + length[w]).

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "node2vec/alias.hpp"
#include "vantrel/neural/node2vec/walks.hpp"

namespace vantrel::neural::detail {

struct WalkScratch {
  std::vector<float> weights;
  AliasBuffers alias;
};

// Writes walk number `walk` into `out` (walk_length slots); returns its length.
std::size_t walk_into(const WalkContext& context, std::uint64_t walk, WalkScratch& scratch, std::span<std::uint32_t> out);

struct FlatWalks {
  std::size_t walk_length = 0;
  std::vector<std::uint32_t> nodes;
  std::vector<std::size_t> lengths;
};

// Every walk of a run, generated in parallel (each from its own stream) and kept in walk order.
FlatWalks all_walks(const WalkContext& context);

using NodePairU32 = std::pair<std::uint32_t, std::uint32_t>;

// window_pairs over the flat walks.
std::vector<NodePairU32> flat_window_pairs(const FlatWalks& walks, std::size_t window_size);

}  // namespace vantrel::neural::detail
