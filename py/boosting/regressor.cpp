#include "boosting/regressor.h"

#include <utility>

#include <vantrel/core/booster/predict.hpp>

#include "boosting/options.h"
#include "boosting/restore_options.h"

namespace vantrel::py::boosting {

void RegressorState::set_model(std::optional<core::Model> new_model) {
  std::optional<core::FlatModel> compiled;
  if (new_model) compiled = core::compile_flat_trees(*new_model);
  model = std::move(new_model);
  flat_trees = std::move(compiled);
}

core::TrainingConfig build_regressor_training_config(const RegressorState& state,
                                                     std::vector<core::SplitterKind> splitters,
                                                     core::LeafPredictorKind leaf_predictor) {
  std::optional<core::GraphLeafSmoothing> smoothing = regressor_graph_leaf_smoothing(state.graph);
  core::LossConfig loss =
      parse_loss(state.loss, state.quantile_alpha, state.huber_delta, state.log_offset);
  std::vector<std::size_t> linear_leaf_features(state.linear_leaf_features.begin(),
                                                state.linear_leaf_features.end());
  core::FuzzyKernel kernel = parse_fuzzy_kernel(state.fuzzy_kernel);

  core::TrainingConfig config = core::default_training_config();
  config.n_estimators = state.n_estimators;
  config.learning_rate = state.learning_rate;
  config.max_depth = static_cast<std::size_t>(state.max_depth);
  config.min_samples_leaf = static_cast<std::size_t>(state.min_samples_leaf);
  config.min_gain = state.min_gain;
  config.splitters = std::move(splitters);
  config.leaf_predictor = leaf_predictor;
  config.linear_leaf_features = std::move(linear_leaf_features);
  config.linear_lambda_l2 = state.l2_regularization;
  config.constant_lambda_l2 = state.constant_l2_regularization;
  config.fuzzy = state.fuzzy;
  config.fuzzy_bandwidth = state.fuzzy_bandwidth;
  config.fuzzy_kernel = kernel;
  config.loss = std::move(loss);
  config.monotonic_constraints = state.monotonic_constraints;
  config.interaction_constraints.clear();
  config.graph_split_regularization.reset();
  config.graph_leaf_smoothing = std::move(smoothing);
  return config;
}

RegressorState regressor_from_model(core::Model model) {
  RegressorState state;
  state.n_estimators = model.trees.size();
  state.learning_rate = model.learning_rate;
  const auto* config = model.training_config ? &*model.training_config : nullptr;
  restore_tree_options(state, config);
  if (config) {
    state.loss = loss_option_name(config->loss);
    switch (config->loss.kind()) {
      case core::LossKind::Quantile: state.quantile_alpha = config->loss.quantile_alpha(); break;
      case core::LossKind::Huber: state.huber_delta = config->loss.huber_delta(); break;
      case core::LossKind::LogL2: state.log_offset = config->loss.log_l2_offset(); break;
      default: break;
    }
    state.monotonic_constraints = config->monotonic_constraints;
  }
  state.set_model(std::move(model));
  return state;
}

}  // namespace vantrel::py::boosting
