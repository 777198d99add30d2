// VantrelClassifier: its native record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vantrel/core/artifacts/records.hpp>

#include "boosting/graph_options.h"
#include "boosting/tree_options.h"

namespace vantrel::py::boosting {

struct ClassifierState {
  TreeOptionState tree;
  // The objective as the engine takes it, parsed from `objective_name` with `class_count`.
  core::ClassificationObjective objective = core::ClassificationObjective::BinaryLogLoss;
  std::string objective_name = "auto";
  std::uint64_t class_count = 2;
  std::vector<double> class_weights;
  std::optional<std::uint64_t> n_threads;
  GraphOptions graph;
  std::string backend = "cpu";
  std::optional<core::ClassifierModel> model;
};

}  // namespace vantrel::py::boosting
