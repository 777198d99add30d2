// VantrelRegressor: its native record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vantrel/core/booster/model.hpp>
#include <vantrel/core/config/loss_config.hpp>

#include "boosting/graph_options.h"
#include "boosting/tree_options.h"

namespace vantrel::py::boosting {

struct RegressorState {
  TreeOptionState tree;
  // The loss as the engine takes it, parsed from `loss_name` and the three numbers below, which the
  // properties return as given whatever the loss.
  core::LossConfig loss;
  std::string loss_name = "l2";
  double quantile_alpha = 0.5;
  double huber_delta = 1.0;
  double log_offset = 1.0;
  std::vector<std::int8_t> monotonic_constraints;
  GraphOptions graph;
  std::optional<std::uint64_t> n_threads;
  std::string backend = "cpu";
  std::optional<core::Model> model;
  // Compiled from `model` whenever one is stored; absent when some tree cannot be flattened.
  std::optional<core::FlatModel> flat_trees;

  // The one mutator: stores the model and recompiles the flat trees.
  void set_model(std::optional<core::Model> new_model);
};

}  // namespace vantrel::py::boosting
