#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrel::neural {

// The settings of one Node2Vec training run. The member defaults are those the Python-facing
// constructors document.
struct Node2VecConfig {
  std::size_t dim = 16;             // embedding width
  std::size_t walk_length = 16;     // nodes per walk at most, start included
  std::size_t walks_per_node = 8;
  std::size_t window_size = 5;      // context positions on each side
  std::size_t epochs = 3;
  float learning_rate = 0.025f;     // start of the linearly decaying schedule
  float min_learning_rate = 0.0001f;
  std::size_t negative_samples = 5;
  float p = 1.0f;                   // return parameter: factor 1/p for stepping back
  float q = 1.0f;                   // in-out parameter: factor 1/q for leaving the previous node's neighbourhood
  std::uint64_t seed = 11723646991005258292ULL;
  float l2_regularization = 0.0f;   // multiplicative decay after every update
  bool normalize = true;            // scale the learned vectors to unit length

  friend bool operator==(const Node2VecConfig&, const Node2VecConfig&) = default;
};

// The first failing test, as NeuralError InvalidArgument: "dim must be positive";
// "walk_length, walks_per_node, and window_size must be positive"; "epochs and negative_samples
// must be positive"; "learning rates must be finite"; "learning rates must be
// positive/non-negative"; "p and q must be finite"; "p and q must be positive";
// "l2_regularization must be finite"; "l2_regularization must be non-negative".
void validate_node2vec_config(const Node2VecConfig& config);

}  // namespace vantrel::neural
