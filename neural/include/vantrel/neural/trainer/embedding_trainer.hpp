#pragma once

// Learns one vector per id from (id, target) samples: each id's vector is fitted so that its
// projection on a shared readout direction, plus a shared intercept, reproduces the id's mean
// target, while a prior keeps it near a seeded random vector in proportion to how few samples the
// id has. The readout and intercept are dropped; the result is the table of vectors, clamped to
// [-1, 1], built and loaded as an embedding table.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "vantrel/neural/artifact/embedding_table.hpp"

namespace vantrel::neural {

// The seed when none is given.
inline constexpr std::uint64_t default_embedding_seed = 0x6A09E667F3BCC909ULL;

// Checks, in order: `backend` (absent: "auto") resolves for the dense layer (the accelerator's
// message), "embedding dimension must be positive", "prior_strength must be positive and
// finite", "ids and target must have the same length", "target values must be finite". Groups
// are visited in ascending id order, so the table depends neither on the order of the samples
// nor on the number of threads. The readout system moves to the accelerator when the selected
// backend is not "cpu" and groups x dim x dim reaches 16384.
EmbeddingTable train_embedding_table(std::span<const std::uint64_t> ids, std::span<const float> target,
                                     std::size_t dim, ArtifactFallbackKind fallback,
                                     std::optional<std::uint64_t> random_state, double support_prior_strength,
                                     std::optional<std::string_view> backend);

}  // namespace vantrel::neural
