// VantrelRegressor: its native record and the operations its class binds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vantrel/core/booster/model.hpp>
#include <vantrel/core/config/training_config.hpp>

#include "boosting/graph_arguments.h"

namespace vantrel::py::boosting {

struct RegressorState {
  std::optional<std::uint64_t> n_threads;
  std::string backend = "cpu";
  std::string loss = "l2";
  std::vector<std::string> splitters{"auto"};
  std::string leaf_predictor = "constant";
  std::vector<std::uint64_t> linear_leaf_features;
  std::string fuzzy_kernel = "linear";
  std::vector<std::int8_t> monotonic_constraints;
  GraphOptions graph;
  std::optional<core::Model> model;
  // Compiled from `model` whenever one is stored; absent when some tree cannot be flattened.
  std::optional<core::FlatModel> flat_trees;
  std::uint64_t n_estimators = 100;
  double learning_rate = 0.05;
  std::uint64_t max_depth = 4;
  std::uint64_t min_samples_leaf = 20;
  double min_gain = 1e-8;
  double quantile_alpha = 0.5;
  double huber_delta = 1.0;
  double log_offset = 1.0;
  double l2_regularization = 1.0;
  double constant_l2_regularization = 0.0;
  double fuzzy_bandwidth = 0.0;
  bool fuzzy = false;

  // The one mutator: stores the model and recompiles the flat trees.
  void set_model(std::optional<core::Model> new_model);
};

// The engine configuration rebuilt from the stored options at every fit.
core::TrainingConfig build_regressor_training_config(const RegressorState& state);

// A loaded model with the options derived from it.
RegressorState regressor_from_model(core::Model model);

}  // namespace vantrel::py::boosting
