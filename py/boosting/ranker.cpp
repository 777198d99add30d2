#include "boosting/ranker.h"

#include <utility>

#include <vantrel/core/artifacts/artifacts.hpp>

#include "boosting/engine_job.h"
#include "boosting/options.h"
#include "boosting/restore_options.h"

namespace vantrel::py::boosting {

RankerState make_ranker(std::uint64_t n_estimators, double learning_rate, std::uint64_t max_depth,
                        std::uint64_t min_samples_leaf, double min_gain, std::string objective,
                        std::optional<std::vector<std::string>> splitters, std::string leaf_predictor,
                        U64List linear_leaf_features, double l2_regularization, double constant_l2_regularization,
                        Flag fuzzy, double fuzzy_bandwidth, std::string fuzzy_kernel,
                        std::optional<std::uint64_t> n_threads, U64List graph_indptr, U64List graph_indices,
                        std::optional<std::vector<double>> graph_weights, double graph_smoothing,
                        std::uint64_t graph_smoothing_iterations, std::string backend) {
  check_n_threads(n_threads);
  validate_booster_hyperparameters(n_estimators, min_samples_leaf, learning_rate, min_gain, l2_regularization,
                                   constant_l2_regularization, fuzzy_bandwidth, 0.5, 1.0, 1.0);
  check_max_depth(max_depth);
  parse_ranking_objective(objective);
  std::vector<std::string> names = splitters ? std::move(*splitters) : std::vector<std::string>{"auto"};
  parse_splitters(names);
  parse_leaf_predictor(leaf_predictor);
  parse_fuzzy_kernel(fuzzy_kernel);
  GraphOptions graph{std::move(graph_indptr), std::move(graph_indices), std::move(graph_weights), graph_smoothing,
                     graph_smoothing_iterations};
  validate_graph_arguments(graph);

  RankerState state;
  state.n_threads = n_threads;
  state.backend = std::move(backend);
  state.objective = std::move(objective);
  state.splitters = std::move(names);
  state.leaf_predictor = std::move(leaf_predictor);
  state.linear_leaf_features = linear_leaf_features ? std::move(*linear_leaf_features) : std::vector<std::uint64_t>{};
  state.fuzzy_kernel = std::move(fuzzy_kernel);
  state.graph = std::move(graph);
  state.n_estimators = n_estimators;
  state.learning_rate = learning_rate;
  state.max_depth = max_depth;
  state.min_samples_leaf = min_samples_leaf;
  state.min_gain = min_gain;
  state.l2_regularization = l2_regularization;
  state.constant_l2_regularization = constant_l2_regularization;
  state.fuzzy_bandwidth = fuzzy_bandwidth;
  state.fuzzy = fuzzy.value;
  return state;
}

RankerState ranker_from_model(core::RankerModel model) {
  RankerState state;
  state.n_estimators = model.trees.size();
  state.learning_rate = model.learning_rate;
  const auto* config = model.training_config ? &*model.training_config : nullptr;
  restore_tree_options(state, config);
  state.objective = ranking_objective_option_name(config ? config->objective : model.objective);
  state.model = std::move(model);
  return state;
}

const core::RankerModel& fitted_ranker_model(const RankerState& self) {
  return fitted_or_raise(self.model, "VantrelRanker is not fitted");
}

void ranker_save(const RankerState& self, std::filesystem::path path) {
  const core::RankerModel& model = fitted_ranker_model(self);
  file_job([&] { core::write_ranker_model_file(model, path.string()); });
}

RankerState ranker_load(std::filesystem::path path) {
  core::RankerModel model = file_job([&] { return core::load_ranker_model_file(path.string()); });
  return ranker_from_model(std::move(model));
}

}  // namespace vantrel::py::boosting
