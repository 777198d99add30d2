#include "boosting/classifier.h"

#include <cmath>
#include <utility>

#include <vantrel/core/artifacts/artifacts.hpp>

#include "boosting/engine_job.h"
#include "boosting/options.h"
#include "boosting/restore_options.h"

namespace vantrel::py::boosting {

ClassifierState make_classifier(std::uint64_t n_estimators, double learning_rate, std::uint64_t max_depth,
                                std::uint64_t min_samples_leaf, double min_gain, std::string objective,
                                std::uint64_t class_count, std::optional<std::vector<double>> class_weights,
                                std::optional<std::vector<std::string>> splitters, std::string leaf_predictor,
                                U64List linear_leaf_features, double l2_regularization,
                                double constant_l2_regularization, Flag fuzzy, double fuzzy_bandwidth,
                                std::string fuzzy_kernel, std::optional<std::uint64_t> n_threads,
                                U64List graph_indptr, U64List graph_indices,
                                std::optional<std::vector<double>> graph_weights, double graph_smoothing,
                                std::uint64_t graph_smoothing_iterations, std::string backend) {
  check_n_threads(n_threads);
  validate_booster_hyperparameters(n_estimators, min_samples_leaf, learning_rate, min_gain, l2_regularization,
                                   constant_l2_regularization, fuzzy_bandwidth, 0.5, 1.0, 1.0);
  check_max_depth(max_depth);
  if (class_count < 2) throw value_error_from_literal("class_count must be at least 2");
  parse_classification_objective(objective, class_count);
  std::vector<double> weights = class_weights ? std::move(*class_weights) : std::vector<double>{};
  if (!weights.empty() && weights.size() != class_count) {
    throw value_error_from_string("class_weights has length " + std::to_string(weights.size()) +
                                  ", but class_count is " + std::to_string(class_count));
  }
  for (double w : weights) {
    if (!std::isfinite(w) || w < 0.0) throw value_error_from_literal("class_weights must be finite and non-negative");
  }
  std::vector<std::string> names = splitters ? std::move(*splitters) : std::vector<std::string>{"auto"};
  parse_splitters(names);
  parse_leaf_predictor(leaf_predictor);
  parse_fuzzy_kernel(fuzzy_kernel);
  GraphOptions graph{std::move(graph_indptr), std::move(graph_indices), std::move(graph_weights), graph_smoothing,
                     graph_smoothing_iterations};
  validate_graph_arguments(graph);

  ClassifierState state;
  state.n_estimators = n_estimators;
  state.learning_rate = learning_rate;
  state.max_depth = max_depth;
  state.min_samples_leaf = min_samples_leaf;
  state.min_gain = min_gain;
  state.objective = std::move(objective);
  state.class_count = class_count;
  state.class_weights = std::move(weights);
  state.splitters = std::move(names);
  state.leaf_predictor = std::move(leaf_predictor);
  state.linear_leaf_features = linear_leaf_features ? std::move(*linear_leaf_features) : std::vector<std::uint64_t>{};
  state.l2_regularization = l2_regularization;
  state.constant_l2_regularization = constant_l2_regularization;
  state.fuzzy = fuzzy.value;
  state.fuzzy_bandwidth = fuzzy_bandwidth;
  state.fuzzy_kernel = std::move(fuzzy_kernel);
  state.n_threads = n_threads;
  state.graph = std::move(graph);
  state.backend = std::move(backend);
  return state;
}

ClassifierState classifier_from_model(core::ClassifierModel model) {
  ClassifierState state;
  state.objective = classification_objective_option_name(model.objective);
  state.n_estimators = model.trees.size();
  state.learning_rate = model.learning_rate;
  state.class_count = model.class_values.size();
  const auto* config = model.training_config ? &*model.training_config : nullptr;
  restore_tree_options(state, config);
  if (config) state.class_weights = config->class_weights;
  state.model = std::move(model);
  return state;
}

const core::ClassifierModel& fitted_classifier_model(const ClassifierState& self) {
  return fitted_or_raise(self.model, "VantrelClassifier is not fitted");
}

void classifier_save(const ClassifierState& self, std::filesystem::path path) {
  const core::ClassifierModel& model = fitted_classifier_model(self);
  file_job([&] { core::write_classifier_model_file(model, path.string()); });
}

ClassifierState classifier_load(std::filesystem::path path) {
  core::ClassifierModel model = file_job([&] { return core::load_classifier_model_file(path.string()); });
  return classifier_from_model(std::move(model));
}

}  // namespace vantrel::py::boosting
