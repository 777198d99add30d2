#include "vantrel/core/tree/builder/settings.hpp"

#include <algorithm>

#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/tree/builder/exact_sweep.hpp"

namespace vantrel::core {

TreeBuilderSettings tree_builder_settings(const TrainingConfig& config, std::vector<SplitterKind> resolved_splitters) {
  TreeBuilderSettings s;
  s.loss = config.loss;
  s.splitters = std::move(resolved_splitters);
  s.linear_leaf_features = config.linear_leaf_features;
  s.monotonic_constraints = config.monotonic_constraints;
  s.interaction_constraints = config.interaction_constraints;
  for (auto& group : s.interaction_constraints) {
    std::sort(group.begin(), group.end());
    group.erase(std::unique(group.begin(), group.end()), group.end());
  }
  s.graph_split_regularization = config.graph_split_regularization;
  s.max_depth = config.max_depth;
  s.min_samples_leaf = std::max<std::size_t>(config.min_samples_leaf, 1);
  s.min_gain = config.min_gain;
  s.linear_lambda_l2 = config.linear_lambda_l2;
  s.constant_lambda_l2 = config.constant_lambda_l2;
  s.fuzzy_bandwidth = config.fuzzy_bandwidth;
  s.leaf_predictor = config.leaf_predictor;
  s.fuzzy = config.fuzzy;
  s.fuzzy_kernel = config.fuzzy_kernel;
  return s;
}

namespace {

TreeBuilderContext context_for(const Dataset& dataset, std::span<const SplitterKind> splitters, bool histogram_sweeps) {
  bool want_sorted = false;
  std::optional<std::size_t> bins;
  for (const SplitterKind& k : splitters) {
    if (k.is(SplitterTag::Auto) || k.is(SplitterTag::Axis)) want_sorted = true;
    if (k.is(SplitterTag::AxisHistogram)) {
      if (!bins) bins = k.bins;
      if (histogram_sweeps) want_sorted = true;
    }
  }
  return build_tree_context_for(dataset, want_sorted, bins);
}

}  // namespace

TreeBuilderContext build_tree_context(const Dataset& dataset, std::span<const SplitterKind> splitters) {
  return context_for(dataset, splitters, false);
}

TreeBuilderContext build_tree_context(const Dataset& dataset, const TreeBuilderSettings& settings) {
  const bool sweeps = (!settings.loss.is_squared_error() || !settings.monotonic_constraints.empty()) &&
                      exact_sweep_applies(settings);
  if (settings.splitters.empty()) {
    const SplitterKind axis[1] = {SplitterKind::axis()};
    return context_for(dataset, axis, sweeps);
  }
  return context_for(dataset, settings.splitters, sweeps);
}

}  // namespace vantrel::core
