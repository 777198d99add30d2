#pragma once

// Checks run before a record is written: what the readers could not take back is refused here,
// with a message naming the place, instead of being written and found unreadable later.

#include "vantrel/core/artifacts/records.hpp"
#include "vantrel/core/booster/model.hpp"

namespace vantrel::core::artifact_detail {

// Nesting level of each tree object in the documents that hold trees (the top value is level 1).
inline constexpr int tree_level_in_model_document = 3;       // model, trees, tree
inline constexpr int tree_level_in_classifier_document = 4;  // model, trees, round, tree
inline constexpr int tree_level_in_weights_document = 4;     // wrapper, model, trees, tree
inline constexpr int tree_level_in_quantile_set = 5;         // set, models, model, trees, tree

// The deepest level the readers accept.
inline constexpr int max_nesting_level = 127;

// Each throws json::JsonError (no position) at the first value that cannot be written.
void check_writable(const Model& model, int tree_level);
void check_writable(const ClassifierModel& model, int tree_level);
void check_writable(const RankerModel& model, int tree_level);
void check_writable(const QuantileRegressorSet& set);
void check_writable(const CategoricalEncoder& encoder);

}  // namespace vantrel::core::artifact_detail
