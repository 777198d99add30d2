#include "vantrel/core/booster/model.hpp"

#include "vantrel/core/tree/routing.hpp"

namespace vantrel::core {

ModelMetadata default_model_metadata() { return ModelMetadata{"vantrel-core", "0.3.11", std::nullopt}; }

bool model_requires_sparse_sets(const Model& model) {
  for (const Tree& tree : model.trees) {
    if (node_uses_sparse_list(tree.root)) return true;
  }
  return false;
}

TrainingConfigMetadata training_config_metadata(const TrainingConfig& config, std::optional<BackendSelection> backend) {
  TrainingConfigMetadata m;
  m.backend = std::move(backend);
  m.n_estimators = config.n_estimators;
  m.learning_rate = config.learning_rate;
  m.max_depth = config.max_depth;
  m.min_samples_leaf = config.min_samples_leaf;
  m.min_gain = config.min_gain;
  m.splitters = config.splitters;
  m.leaf_predictor = config.leaf_predictor;
  m.linear_leaf_features = config.linear_leaf_features;
  m.linear_lambda_l2 = config.linear_lambda_l2;
  m.constant_lambda_l2 = config.constant_lambda_l2;
  m.fuzzy = config.fuzzy;
  m.fuzzy_bandwidth = config.fuzzy_bandwidth;
  m.fuzzy_kernel = config.fuzzy_kernel;
  m.loss = config.loss;
  m.monotonic_constraints = config.monotonic_constraints;
  m.interaction_constraints = config.interaction_constraints;
  m.graph_split_regularization = config.graph_split_regularization;
  m.graph_leaf_smoothing = config.graph_leaf_smoothing;
  return m;
}

}  // namespace vantrel::core
