#include "boosting/regressor.h"

#include <utility>

#include <vantrel/core/booster/predict.hpp>

#include "boosting/options.h"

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
  if (const auto& config = model.training_config) {
    state.max_depth = config->max_depth;
    state.min_samples_leaf = config->min_samples_leaf;
    state.min_gain = config->min_gain;
    state.loss = loss_option_name(config->loss);
    switch (config->loss.kind()) {
      case core::LossKind::Quantile: state.quantile_alpha = config->loss.quantile_alpha(); break;
      case core::LossKind::Huber: state.huber_delta = config->loss.huber_delta(); break;
      case core::LossKind::LogL2: state.log_offset = config->loss.log_l2_offset(); break;
      default: break;
    }
    state.splitters.clear();
    for (const auto& kind : config->splitters) state.splitters.push_back(splitter_option_name(kind));
    state.leaf_predictor = leaf_predictor_option_name(config->leaf_predictor);
    state.linear_leaf_features.assign(config->linear_leaf_features.begin(), config->linear_leaf_features.end());
    state.l2_regularization = config->linear_lambda_l2;
    state.constant_l2_regularization = config->constant_lambda_l2;
    state.fuzzy = config->fuzzy;
    state.fuzzy_bandwidth = config->fuzzy_bandwidth;
    state.fuzzy_kernel = fuzzy_kernel_option_name(config->fuzzy_kernel);
    state.monotonic_constraints = config->monotonic_constraints;
    if (const auto& smoothing = config->graph_leaf_smoothing) {
      state.graph.indptr.emplace(smoothing->graph.indptr.begin(), smoothing->graph.indptr.end());
      state.graph.indices.emplace(smoothing->graph.indices.begin(), smoothing->graph.indices.end());
      state.graph.weights = smoothing->graph.weights;
      state.graph.smoothing = smoothing->lambda;
      state.graph.iterations = smoothing->iterations;
    }
    state.backend = config->backend ? config->backend->selected : "cpu";
  } else {
    state.max_depth = 1;
    state.min_samples_leaf = 1;
    state.min_gain = 0.0;
    state.splitters = {"axis"};
  }
  state.set_model(std::move(model));
  return state;
}

}  // namespace vantrel::py::boosting
