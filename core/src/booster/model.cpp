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
  m.tree_options() = config.tree_options();
  m.backend = std::move(backend);
  m.loss = config.loss;
  m.monotonic_constraints = config.monotonic_constraints;
  m.interaction_constraints = config.interaction_constraints;
  m.graph_split_regularization = config.graph_split_regularization;
  m.graph_leaf_smoothing = config.graph_leaf_smoothing;
  return m;
}

}  // namespace vantrel::core
