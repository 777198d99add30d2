#include "vantrel/neural/node2vec/config.hpp"

#include <cmath>

#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

void validate_node2vec_config(const Node2VecConfig& config) {
  if (config.dim == 0) throw_invalid_argument("dim must be positive");
  if (config.walk_length == 0 || config.walks_per_node == 0 || config.window_size == 0) {
    throw_invalid_argument("walk_length, walks_per_node, and window_size must be positive");
  }
  if (config.epochs == 0 || config.negative_samples == 0) {
    throw_invalid_argument("epochs and negative_samples must be positive");
  }
  // A NaN passes every ordered comparison below and an infinity some of them; either would reach
  // the walks and the updates, so non-finite values are refused first.
  if (!std::isfinite(config.learning_rate) || !std::isfinite(config.min_learning_rate)) {
    throw_invalid_argument("learning rates must be finite");
  }
  if (config.learning_rate <= 0.0f || config.min_learning_rate < 0.0f) {
    throw_invalid_argument("learning rates must be positive/non-negative");
  }
  if (!std::isfinite(config.p) || !std::isfinite(config.q)) throw_invalid_argument("p and q must be finite");
  if (config.p <= 0.0f || config.q <= 0.0f) throw_invalid_argument("p and q must be positive");
  if (!std::isfinite(config.l2_regularization)) throw_invalid_argument("l2_regularization must be finite");
  if (config.l2_regularization < 0.0f) throw_invalid_argument("l2_regularization must be non-negative");
}

}  // namespace vantrel::neural
