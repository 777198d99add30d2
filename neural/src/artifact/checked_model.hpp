#pragma once

// The boosting model embedded in a standalone regressor's document, checked before use and before
// writing.

#include "vantrel/core/booster/model.hpp"

namespace vantrel::neural::detail {

// The engine's load checks (as NeuralError InvalidArgument with its display text; the model's own
// version is not compared), and its stored backend resolved again on this machine.
core::Model checked_loaded_model(core::Model model);

// Refuses (NeuralError Json) a model the readers could not take back from its place in a
// regressor document: a non-finite number, or trees nested past the readers' limit.
void check_embedded_model_writable(const core::Model& model);

}  // namespace vantrel::neural::detail
