#pragma once

// The supervised step's loss and gradient from dense kernels over the whole window instead of a
// recorded tape: equal to the tape's bit for bit, at a fraction of its time and memory.

#include <optional>
#include <vector>

#include "graph_transformer/training/dense_buffers.hpp"
#include "vantrel/geo_st/graph_transformer/state.hpp"
#include "vantrel/geo_st/graph_transformer/training/supervised_step.hpp"

namespace vantrel::geo_st {

struct DenseStepResult {
  double loss = 0.0;
  DenseVector gradient;  // one entry per parameter
};

// The step's loss and the gradient of every parameter, or std::nullopt for a window the tape must
// record: a value of the window, its targets or the pass that is not finite, or dense steps turned
// off.
std::optional<DenseStepResult> dense_supervised_gradient(const TrainableGraphTransformerState& state,
                                                         const SupervisedStep& step);

// Whether training steps run densely (the default) or record the tape, for every profile; the
// tests switch it to compare whole fits of the two.
void set_dense_training(bool enabled);
bool dense_training_enabled();

}  // namespace vantrel::geo_st
