#include "vantrel/neural/standalone/embedding_regressor.hpp"

#include <utility>

#include "vantrel/neural/error.hpp"
#include "vantrel/neural/trainer/embedding_trainer.hpp"

namespace vantrel::neural {

StandaloneNeuralEmbeddingRegressor new_standalone_embedding_regressor(std::size_t dim, ArtifactFallbackKind fallback,
                                                                      std::optional<std::uint64_t> random_state,
                                                                      double support_prior_strength,
                                                                      StandaloneBoosterConfig booster_config) {
  if (dim == 0) throw_invalid_argument("dim must be positive");
  validate_standalone_booster_config(booster_config);
  StandaloneNeuralEmbeddingRegressor regressor;
  regressor.random_state = random_state;
  regressor.booster_config = std::move(booster_config);
  regressor.dim = dim;
  regressor.support_prior_strength = support_prior_strength;
  regressor.fallback = fallback;
  return regressor;
}

void standalone_embedding_regressor_fit(StandaloneNeuralEmbeddingRegressor& regressor,
                                        std::span<const std::uint64_t> ids, std::span<const double> target,
                                        const std::optional<DenseRows>& dense) {
  validate_standalone_booster_config(regressor.booster_config);
  validate_standalone_target(target);
  if (ids.size() != target.size()) throw_invalid_argument("ids and target must have the same length");
  const std::vector<float> rounded(target.begin(), target.end());
  EmbeddingTable table = train_embedding_table(ids, rounded, regressor.dim, regressor.fallback, regressor.random_state,
                                               regressor.support_prior_strength, regressor.booster_config.backend);
  core::Model model =
      fit_standalone_booster(embedding_feature_rows(table, ids, dense), target, regressor.booster_config);
  const std::size_t dense_width = dense_row_width(dense);
  regressor.dense_width = dense_width;
  regressor.table = std::move(table);
  regressor.model = std::move(model);
}

std::vector<double> standalone_embedding_regressor_predict(const StandaloneNeuralEmbeddingRegressor& regressor,
                                                           std::span<const std::uint64_t> ids,
                                                           const std::optional<DenseRows>& dense) {
  if (!regressor.model || !regressor.table) throw_invalid_argument("model is not fitted");
  if (dense_row_width(dense) != regressor.dense_width) {
    throw_invalid_argument("dense feature width does not match fitted model");
  }
  return predict_standalone_booster(*regressor.model, embedding_feature_rows(*regressor.table, ids, dense));
}

}  // namespace vantrel::neural
