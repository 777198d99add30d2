// The options the tree estimators share, both ways: a fitted model's stored configuration read back
// as the option texts and values the constructor takes (so a loaded estimator reports and refits with
// what was trained), and the options written into the configuration a fit trains with.
#pragma once

#include <cstddef>

#include "boosting/options.h"

namespace vantrel::py::boosting {

// The options the regressor, the classifier and the ranker share. A model stored without its
// configuration reads back as single-split trees on exact thresholds.
template <class State, class Config>
void restore_tree_options(State& state, const Config* config) {
  if (config == nullptr) {
    state.splitters = {"axis"};
    state.max_depth = 1;
    state.min_samples_leaf = 1;
    state.min_gain = 0.0;
    return;
  }
  state.backend = config->backend ? config->backend->selected : "cpu";
  state.splitters.clear();
  for (const auto& kind : config->splitters) state.splitters.push_back(splitter_option_name(kind));
  state.leaf_predictor = leaf_predictor_option_name(config->leaf_predictor);
  state.linear_leaf_features.assign(config->linear_leaf_features.begin(), config->linear_leaf_features.end());
  state.fuzzy_kernel = fuzzy_kernel_option_name(config->fuzzy_kernel);
  if (const auto& smoothing = config->graph_leaf_smoothing) {
    state.graph.indptr.emplace(smoothing->graph.indptr.begin(), smoothing->graph.indptr.end());
    state.graph.indices.emplace(smoothing->graph.indices.begin(), smoothing->graph.indices.end());
    state.graph.weights = smoothing->graph.weights;
    state.graph.smoothing = smoothing->lambda;
    state.graph.iterations = smoothing->iterations;
  }
  state.max_depth = config->max_depth;
  state.min_samples_leaf = config->min_samples_leaf;
  state.min_gain = config->min_gain;
  state.l2_regularization = config->linear_lambda_l2;
  state.constant_l2_regularization = config->constant_lambda_l2;
  state.fuzzy_bandwidth = config->fuzzy_bandwidth;
  state.fuzzy = config->fuzzy;
}

// The other way: the shared options written into a training configuration. The classifier and the
// ranker set their objective and graph smoothing themselves.
template <class Config, class State>
void write_tree_options(Config& config, const State& state) {
  config.splitters = parse_splitters(state.splitters);
  config.leaf_predictor = parse_leaf_predictor(state.leaf_predictor);
  config.linear_leaf_features.assign(state.linear_leaf_features.begin(), state.linear_leaf_features.end());
  config.fuzzy_kernel = parse_fuzzy_kernel(state.fuzzy_kernel);
  config.n_estimators = state.n_estimators;
  config.learning_rate = state.learning_rate;
  config.max_depth = static_cast<std::size_t>(state.max_depth);
  config.min_samples_leaf = static_cast<std::size_t>(state.min_samples_leaf);
  config.min_gain = state.min_gain;
  config.linear_lambda_l2 = state.l2_regularization;
  config.constant_lambda_l2 = state.constant_l2_regularization;
  config.fuzzy = state.fuzzy;
  config.fuzzy_bandwidth = state.fuzzy_bandwidth;
}

}  // namespace vantrel::py::boosting
