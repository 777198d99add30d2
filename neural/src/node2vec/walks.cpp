#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "node2vec/walk_engine.hpp"
#include "numeric.hpp"
#include "parallel.hpp"
#include "vantrel/accel/parallel.hpp"
#include "vantrel/neural/node2vec/walks.hpp"
#include "vantrel/neural/splitmix.hpp"

namespace vantrel::neural {

namespace {

constexpr std::uint64_t walk_salt = 0xc0ffee77d15a5eedULL;

SplitMix64 walk_stream(std::uint64_t walk, std::uint64_t seed) {
  return SplitMix64((walk * 0x9e3779b97f4a7c15ULL) ^ seed ^ walk_salt);
}

// Fills `out` with the transition weights of current's out-edges (the sum returned).
// `previous` is meaningful only when `has_previous`.
float fill_transition_weights(const WalkContext& context, std::uint64_t current, bool has_previous,
                              std::uint64_t previous, std::vector<float>& out) {
  const WeightedDirectedGraph& graph = *context.graph;
  const std::size_t begin = graph.out_offsets[current];
  const std::size_t end = graph.out_offsets[current + 1];
  out.resize(end - begin);
  const float return_factor = 1.0f / context.config->p;
  const float outward_factor = 1.0f / context.config->q;
  const auto previous_neighbors = has_previous ? graph.neighbors.list(previous) : std::span<const std::uint64_t>();
  float sum = 0.0f;
  for (std::size_t e = begin; e < end; ++e) {
    const std::uint64_t x = graph.targets[e];
    float factor = 1.0f;
    if (has_previous) {
      if (x == previous) {
        factor = return_factor;
      } else if (!std::binary_search(previous_neighbors.begin(), previous_neighbors.end(), x)) {
        factor = outward_factor;
      }
    }
    const float w = graph.weights[e] * factor;
    out[e - begin] = w;
    sum = sum + w;
  }
  return sum;
}

}  // namespace

std::vector<float> transition_weights(const WalkContext& context, std::uint64_t current,
                                      std::optional<std::uint64_t> previous) {
  std::vector<float> weights;
  fill_transition_weights(context, current, previous.has_value(), previous.value_or(0), weights);
  return weights;
}

namespace detail {

std::size_t walk_into(const WalkContext& context, std::uint64_t walk, WalkScratch& scratch,
                      std::span<std::uint32_t> out) {
  const WeightedDirectedGraph& graph = *context.graph;
  SplitMix64 stream = walk_stream(walk, context.config->seed);
  const std::size_t limit = context.config->walk_length;
  std::size_t length = 0;
  out[length++] = static_cast<std::uint32_t>(walk % context.node_count);
  while (length < limit) {
    const std::uint64_t current = out[length - 1];
    const std::size_t degree = graph.out_degree(current);
    if (degree == 0) break;
    const bool has_previous = length >= 2;
    const float sum =
        fill_transition_weights(context, current, has_previous, has_previous ? out[length - 2] : 0, scratch.weights);
    std::uint64_t column = 0;
    if (sum <= 0.0f) {
      column = stream.next() % degree;
    } else {
      build_alias_into(scratch.weights, scratch.alias);
      column = alias_draw_from(scratch.alias.prob, scratch.alias.alias, stream);
    }
    out[length++] = static_cast<std::uint32_t>(graph.targets[graph.out_offsets[current] + column]);
  }
  return length;
}

FlatWalks all_walks(const WalkContext& context) {
  const auto count = checked_mul(context.node_count, context.config->walks_per_node);
  if (!count) throw std::bad_alloc();
  const auto slots = checked_mul(*count, context.config->walk_length);
  if (!slots) throw std::bad_alloc();
  allocatable<std::uint32_t>(*slots);
  FlatWalks walks;
  walks.walk_length = context.config->walk_length;
  walks.nodes.resize(*slots);
  walks.lengths.resize(*count);
  // Blocks of walks, each writing its own slots; the loop stops between blocks when asked to.
  accel::for_each_chunk(*count, grain_for(walks.walk_length * 8, 1 << 16), [&](std::size_t begin, std::size_t end) {
    WalkScratch scratch;
    for (std::size_t w = begin; w < end; ++w) {
      walks.lengths[w] = walk_into(context, w,  scratch,
                                   std::span<std::uint32_t>(walks.nodes).subspan(w * walks.walk_length, walks.walk_length));
    }
  });
  return walks;
}

namespace {
// The positions max(0, j - window) .. min(length - 1, j + window) of a walk of `length`, without
// forming j + window: a window near the top of the 64-bit range must not wrap round.
std::pair<std::size_t, std::size_t> window_around(std::size_t j, std::size_t length, std::size_t window) {
  const std::size_t low = j > window ? j - window : 0;
  const std::size_t high = window >= length - 1 - j ? length - 1 : j + window;
  return {low, high};
}

// Pairs of position j in a walk of `length`: every other position within the window.
std::size_t pairs_at(std::size_t j, std::size_t length, std::size_t window) {
  const auto [low, high] = window_around(j, length, window);
  return high - low;
}
}  // namespace

std::vector<NodePairU32> flat_window_pairs(const FlatWalks& walks, std::size_t window_size) {
  const std::size_t count = walks.lengths.size();
  std::vector<std::size_t> offsets(count + 1, 0);
  for (std::size_t w = 0; w < count; ++w) {
    std::size_t pairs = 0;
    for (std::size_t j = 0; j < walks.lengths[w]; ++j) {
      pairs = saturating_add(pairs, pairs_at(j, walks.lengths[w], window_size));
    }
    offsets[w + 1] = saturating_add(offsets[w], pairs);
  }
  allocatable<NodePairU32>(offsets[count]);
  std::vector<NodePairU32> pairs(offsets[count]);
  accel::for_each_chunk(count, 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t w = begin; w < end; ++w) {
      const std::uint32_t* walk = walks.nodes.data() + w * walks.walk_length;
      const std::size_t length = walks.lengths[w];
      std::size_t slot = offsets[w];
      for (std::size_t j = 0; j < length; ++j) {
        const auto [low, high] = window_around(j, length, window_size);
        for (std::size_t k = low; k <= high; ++k) {
          if (k != j) pairs[slot++] = NodePairU32{walk[j], walk[k]};
        }
      }
    }
  });
  return pairs;
}

}  // namespace detail

std::vector<std::uint64_t> node2vec_random_walk(const WalkContext& context, std::uint64_t walk) {
  if (context.node_count > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  detail::WalkScratch scratch;
  std::vector<std::uint32_t> out(detail::allocatable<std::uint32_t>(context.config->walk_length));
  const std::size_t length = detail::walk_into(context, walk, scratch, out);
  return std::vector<std::uint64_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length));
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> window_pairs(std::span<const std::vector<std::uint64_t>> walks,
                                                                  std::size_t window_size) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  for (const auto& walk : walks) {
    for (std::size_t j = 0; j < walk.size(); ++j) {
      const auto [low, high] = detail::window_around(j, walk.size(), window_size);
      for (std::size_t k = low; k <= high; ++k) {
        if (k != j) pairs.emplace_back(walk[j], walk[k]);
      }
    }
  }
  return pairs;
}

std::vector<float> negative_sampling_weights(const WeightedDirectedGraph& graph) {
  std::vector<float> weights(graph.node_count());
  for (std::size_t u = 0; u < weights.size(); ++u) {
    float sum = 0.0f;
    for (std::size_t e = graph.out_offsets[u]; e < graph.out_offsets[u + 1]; ++e) sum = sum + graph.weights[e];
    weights[u] = ::powf(std::max(sum, 1.0f), 0.75f);
  }
  return weights;
}

}  // namespace vantrel::neural
