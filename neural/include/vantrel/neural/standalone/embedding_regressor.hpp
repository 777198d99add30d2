#pragma once

// A regressor of per-id values: an embedding table trained on the ids and their targets, each
// id's vector appended to its dense row, and boosted trees fitted on the rows. Ids the fit never
// saw get the table's fallback vector.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/core/booster/model.hpp"
#include "vantrel/neural/artifact/embedding_table.hpp"
#include "vantrel/neural/standalone/booster.hpp"

namespace vantrel::neural {

struct StandaloneNeuralEmbeddingRegressor {
  std::optional<std::uint64_t> random_state;  // the trainer's seed; absent: its default
  std::optional<core::Model> model;           // with `table`: both present once fitted
  StandaloneBoosterConfig booster_config;     // its backend also serves the trainer
  std::optional<EmbeddingTable> table;
  std::size_t dim = 0;
  double support_prior_strength = 1.0;
  std::size_t dense_width = 0;  // of the last fit's dense rows
  ArtifactFallbackKind fallback = GlobalMeanVector{};
};

// "dim must be positive", then the settings' checks.
StandaloneNeuralEmbeddingRegressor new_standalone_embedding_regressor(std::size_t dim, ArtifactFallbackKind fallback,
                                                                      std::optional<std::uint64_t> random_state,
                                                                      double support_prior_strength,
                                                                      StandaloneBoosterConfig booster_config);

// Checks the settings (a regressor loaded from a document holds them unchecked), the targets and
// "ids and target must have the same length", trains the table on the targets rounded to single
// precision, fits the booster on the table rows and only then replaces table, model and dense
// width together: a failed fit changes nothing.
void standalone_embedding_regressor_fit(StandaloneNeuralEmbeddingRegressor& regressor,
                                        std::span<const std::uint64_t> ids, std::span<const double> target,
                                        const std::optional<DenseRows>& dense);

// "model is not fitted", "dense rows must have a consistent width", "dense feature width does not
// match fitted model", then the rows' and the engine's checks.
std::vector<double> standalone_embedding_regressor_predict(const StandaloneNeuralEmbeddingRegressor& regressor,
                                                           std::span<const std::uint64_t> ids,
                                                           const std::optional<DenseRows>& dense);

}  // namespace vantrel::neural
