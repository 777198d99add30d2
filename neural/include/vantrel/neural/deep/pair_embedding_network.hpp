#pragma once

// The network behind the embedding architectures of the directional pair forecaster: source,
// target and hashed pair-bucket embeddings, their difference and product and a projection of the
// centred features feed one tanh layer and a linear output. It trains by per-row steps of an
// Adam-style optimiser whose moment slots form one ring consumed in a fixed order across rows and
// epochs, with a seeded shuffle per epoch and early stopping on a held-out tail.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/neural/deep/directional_pair.hpp"

namespace vantrel::neural {

// 0 below two buckets, else 1 + text_hash64("{source}->{target}") mod (count - 1).
std::uint64_t pair_bucket_index(std::string_view source_id, std::string_view target_id, std::uint64_t bucket_count);

struct PairActivations {
  std::vector<double> input;   // s, t, b, s - t, s * t, then the projected features when any
  std::vector<double> hidden;  // tanh activations
  double prediction = 0.0;
};

// The forward pass of one row; an embedding index at or beyond its table selects row 0.
PairActivations pair_forward(std::span<const double> features, std::span<const double> feature_means,
                             std::uint64_t source_row, std::uint64_t target_row, std::uint64_t bucket,
                             const DeepDirectionalPairArtifact& model);

// Mean squared error over the listed rows (a row without target counts 0), ids looked up in the
// maps (absent: row 0), buckets always hashed.
double directional_pair_mse(const std::vector<DeepDirectionalPairRow>& rows, std::span<const std::size_t> indices,
                            const DeepDirectionalPairArtifact& model);

// Seeded initial weights in [-0.1 / sqrt(max(cols, 1)), 0.1 / sqrt(max(cols, 1))), row-major.
std::vector<std::vector<double>> random_weight_matrix(std::size_t rows, std::size_t cols, std::uint64_t seed);
std::vector<double> random_output_weights(std::size_t count, std::uint64_t seed);

// The optimiser state of one fit: moment rings of one slot per parameter, consumed in turn.
struct AdamRing {
  std::vector<double> first;
  std::vector<double> second;
  std::size_t cursor = 0;
  std::uint64_t steps = 0;
  // 1 - 0.9^tau and 1 - 0.999^tau, recomputed only when the step count moves on.
  std::uint64_t corrections_at = 0;
  double first_correction = 0.0;
  double second_correction = 0.0;

  explicit AdamRing(std::size_t slots);
};

// One scalar update with decoupled weight decay; the gradient is clamped to [-10, 10].
double adam_ring_step(AdamRing& ring, double value, double gradient, double learning_rate, double weight_decay);

// Trains the network on the rows as they are; the artifact names "pair_embedding_mlp" and carries
// the default backend selection.
DeepDirectionalPairArtifact train_pair_embedding_mlp(const std::vector<DeepDirectionalPairRow>& rows,
                                                     const DirectionalPairFitOptions& options);

}  // namespace vantrel::neural
