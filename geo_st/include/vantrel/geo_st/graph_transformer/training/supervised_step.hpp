#pragma once

// One optimisation step of the graph transformer on one forecast origin, for every profile but
// the long-short fusion one (whose supervised training evaluates origins in batches).

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vantrel/geo_st/backend.hpp"
#include "vantrel/geo_st/csr_adjacency.hpp"
#include "vantrel/geo_st/graph_transformer/config.hpp"
#include "vantrel/geo_st/graph_transformer/tape.hpp"

namespace vantrel::geo_st {

struct SupervisedStep {
  GraphTransformerProfile profile = GraphTransformerProfile::GatedGraphTemporal;
  std::span<const std::vector<double>> window;   // the origin's input rows of the normalised history
  const CsrAdjacency* adjacency = nullptr;       // row-normalised
  std::span<const std::vector<double>> targets;  // per horizon, per node: the change from the last input row
  // The graphon profile's environment step holds out this environment.
  std::optional<std::uint64_t> environment;
  std::uint64_t origin = 0;  // history rows before the window
  double learning_rate = 0.0;
  double weight_decay = 0.0;
};

// Appends the step's loss to a tape holding a forward pass and returns its node: the mean of the
// squared errors over every node and horizon (each weighted 1 / (values in `targets`)), plus, for
// the heterogeneous mixture of experts with routing lists, 0.01 E times the sum over experts of
// the squared mean routing probability (0.01 when routing is uniform).
std::uint64_t append_supervised_loss(ScalarTape& tape, GraphTransformerProfile profile,
                                     const std::vector<std::vector<std::uint64_t>>& predictions,
                                     const std::vector<std::vector<std::uint64_t>>& routing,
                                     std::span<const std::vector<double>> targets, std::uint64_t nodes,
                                     std::uint64_t horizons, std::uint64_t experts);

// The step's loss and gradient as the scalar tape gives them (the training forward pass, the loss
// and the reverse sweep): the reference the dense kernels reproduce bit for bit.
std::pair<double, std::vector<double>> tape_supervised_gradient(const TrainableGraphTransformerState& state,
                                                                const SupervisedStep& step);

// The forward pass (dropout on), the loss and one update; returns the loss. On a backend other
// than "cpu" the tape is recorded without values and trained by the accelerator (single
// precision, only `steps` counted), except for split-mode states and held-out environments,
// which take the CPU reverse sweep and adamw_step. Accelerator refusals are InvalidBackend and
// leave the state as it was.
double supervised_train_step(TrainableGraphTransformerState& state, const SupervisedStep& step,
                             const ComputeBackendSelection& backend);

}  // namespace vantrel::geo_st
