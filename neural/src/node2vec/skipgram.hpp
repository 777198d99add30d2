#pragma once

// Skip-gram with negative sampling over the window pairs of the walks.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "node2vec/walk_engine.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/neural/node2vec/config.hpp"
#include "vantrel/neural/node2vec/sampling.hpp"
#include "vantrel/neural/splitmix.hpp"

namespace vantrel::neural::detail {

struct SkipGramProblem {
  const Node2VecConfig* config = nullptr;
  std::size_t node_count = 0;
  // The window pairs, shuffled in place epoch after epoch: swapping the pairs themselves is the
  // shuffle of an index order that is never reset, and lets every epoch read them in sequence.
  std::vector<NodePairU32>* pairs = nullptr;
  const AliasTable* noise = nullptr;
};

// Input vectors (node_count x dim, row-major), context vectors (same shape) and the loss curve;
// the vectors come in initialised and leave trained.
struct SkipGramState {
  std::vector<float> input;
  std::vector<float> context;
  std::vector<float> loss_curve;
};

// Stochastic gradient descent on the calling thread, one pass over the shuffled pairs per epoch.
void train_skipgram_cpu(const SkipGramProblem& problem, SplitMix64& stream, SkipGramState& state);

// Batches of 128 examples trained by the accelerator's scalar-graph training (AdamW on the mean
// squared error of sigmoid(u . v) against the label).
void train_skipgram_accelerated(const SkipGramProblem& problem, const accel::BackendSelection& selection,
                                SplitMix64& stream, SkipGramState& state);

// One Fisher-Yates pass, in place; nothing drawn for fewer than two entries.
template <class Item>
void shuffle_order(std::vector<Item>& order, SplitMix64& stream) {
  for (std::size_t m = order.size(); m >= 2; --m) {
    const std::uint64_t z = stream.next();
    std::swap(order[m - 1], order[z % m]);
  }
}

// max(min_rate, (1 - done / total) * rate), a NaN product giving the floor.
inline float decayed_rate(float done, float total, float rate, float min_rate) {
  const float decayed = (1.0f - done / total) * rate;
  return decayed > min_rate ? decayed : min_rate;
}

}  // namespace vantrel::neural::detail
