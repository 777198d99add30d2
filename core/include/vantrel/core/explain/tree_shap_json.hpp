#pragma once
// The ensemble in the parallel-array layout outside TreeSHAP tools read: per tree, node arrays in
// pre-order (children, default child, feature, threshold, value, cover).

#include "vantrel/core/booster/model.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::core {

// {"base_offset", "tree_output": "raw_value", "trees"}; throws ModelError (InvalidInput).
json::Value tree_shap_ensemble_json_impl(const Model& model);

// One tree's seven arrays.
json::Value tree_shap_tree_json(const Tree& tree, double learning_rate);

}  // namespace vantrel::core
