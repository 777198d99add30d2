#pragma once
// The tree settings of one fit, copied from its configuration with the splitter list as resolved.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/core/config/training_config.hpp"
#include "vantrel/core/tree/builder/context.hpp"

namespace vantrel::core {

struct TreeBuilderSettings {
  LossConfig loss;
  std::vector<SplitterKind> splitters;
  std::vector<std::size_t> linear_leaf_features;
  std::vector<std::int8_t> monotonic_constraints;
  // Each group ascending without repeats (membership is tested by bisection).
  std::vector<std::vector<std::size_t>> interaction_constraints;
  std::optional<GraphSplitRegularization> graph_split_regularization;
  std::size_t max_depth = 4;
  std::size_t min_samples_leaf = 20;  // at least 1
  double min_gain = 1e-8;
  double linear_lambda_l2 = 1.0;
  double constant_lambda_l2 = 0.0;
  double fuzzy_bandwidth = 0.0;
  LeafPredictorKind leaf_predictor = LeafPredictorKind::Constant;
  bool fuzzy = false;
  FuzzyKernel fuzzy_kernel = FuzzyKernel::Linear;

  // Fuzzy routing that actually softens splits.
  bool soft_routing() const noexcept { return fuzzy && fuzzy_bandwidth > 0.0; }
};

// Settings from a configuration and the splitter list the fit resolved. Interaction groups are
// sorted and deduplicated; a min_samples_leaf of 0 acts as 1 (a child must hold a row).
TreeBuilderSettings tree_builder_settings(const TrainingConfig& config, std::vector<SplitterKind> resolved_splitters);

// The context for these splitters: sorted rows when some splitter is Auto or Axis, binning with the
// first AxisHistogram splitter's bins (clamped to [2, 1024]) when there is one.
TreeBuilderContext build_tree_context(const Dataset& dataset, std::span<const SplitterKind> splitters);

// The context for a fit with these settings: that of its splitters (Axis when the list is empty), with
// the sorted rows also when an AxisHistogram splitter scores its thresholds by sweeps of each feature's
// order (losses other than squared error or monotonic constraints, under hard routing and without
// graph split regularization).
TreeBuilderContext build_tree_context(const Dataset& dataset, const TreeBuilderSettings& settings);

}  // namespace vantrel::core
