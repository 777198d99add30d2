#pragma once

// Second-order biased random walks and the skip-gram pairs cut from them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vantrel/neural/node2vec/config.hpp"
#include "vantrel/neural/node2vec/graph.hpp"

namespace vantrel::neural {

struct WalkContext {
  std::uint64_t node_count = 0;
  const Node2VecConfig* config = nullptr;
  const WeightedDirectedGraph* graph = nullptr;
};

// w * f for every out-edge (x, w) of `current`, in adjacency order: f = 1 without a previous
// node, 1/p back to it, 1 to one of its neighbours, 1/q elsewhere.
std::vector<float> transition_weights(const WalkContext& context, std::uint64_t current,
                                      std::optional<std::uint64_t> previous);

// Walk number `walk` (start node walk mod node_count) from its own stream.
std::vector<std::uint64_t> node2vec_random_walk(const WalkContext& context, std::uint64_t walk);

// (center, context) for every position and every other position within the window, walk by walk.
std::vector<std::pair<std::uint64_t, std::uint64_t>> window_pairs(std::span<const std::vector<std::uint64_t>> walks,
                                                                  std::size_t window_size);

// Per node max(sum of its out-edge weights, 1)^0.75.
std::vector<float> negative_sampling_weights(const WeightedDirectedGraph& graph);

}  // namespace vantrel::neural
