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

core::TrainingConfig build_regressor_training_config(const RegressorState& state) {
  core::TrainingConfig config = core::default_training_config();
  write_tree_options(config, state);
  config.loss = parse_loss(state.loss, state.quantile_alpha, state.huber_delta, state.log_offset);
  config.monotonic_constraints = state.monotonic_constraints;
  config.graph_leaf_smoothing = regressor_graph_leaf_smoothing(state.graph);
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
