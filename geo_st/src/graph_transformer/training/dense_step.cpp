#include "graph_transformer/training/dense_step.hpp"

#include <atomic>

#include "graph_transformer/training/dense_profiles.hpp"

namespace vantrel::geo_st {

namespace {

std::atomic<bool> dense_training{true};

}  // namespace

void set_dense_training(bool enabled) { dense_training.store(enabled, std::memory_order_relaxed); }
bool dense_training_enabled() { return dense_training.load(std::memory_order_relaxed); }

std::optional<DenseStepResult> dense_supervised_gradient(const TrainableGraphTransformerState& state,
                                                         const SupervisedStep& step) {
  if (!dense_training_enabled()) return std::nullopt;
  if (step.window.empty() || step.adjacency == nullptr) return std::nullopt;
  for (std::size_t k = 0; k < std::min<std::size_t>(state.horizons, step.targets.size()); ++k) {
    if (step.targets[k].size() < state.nodes) return std::nullopt;
  }
  for (const std::vector<double>& row : step.window) {
    if (row.size() < state.nodes) return std::nullopt;
  }
  DenseWindow w(state, step.window, *step.adjacency, step.origin);
  w.targets = step.targets;
  w.environment = step.environment;
  for (const std::vector<double>& row : step.window) w.note(row);
  for (const std::vector<double>& row : step.targets) w.note(row);
  if (!w.finite()) return std::nullopt;
  double loss = 0.0;
  switch (step.profile) {
    case GraphTransformerProfile::GatedGraphTemporal:
      loss = gated_graph_temporal_dense(w);
      break;
    case GraphTransformerProfile::EfficientHighOrder:
      loss = efficient_high_order_dense(w);
      break;
    case GraphTransformerProfile::HeterogeneousMoe:
      loss = heterogeneous_moe_dense(w);
      break;
    case GraphTransformerProfile::SpatialShiftGraphonMoe:
      loss = spatial_shift_graphon_dense(w);
      break;
    default:
      return std::nullopt;
  }
  if (!w.finite()) return std::nullopt;
  return DenseStepResult{loss, std::move(w.gradient)};
}

}  // namespace vantrel::geo_st
