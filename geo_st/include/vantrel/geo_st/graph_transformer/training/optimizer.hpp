#pragma once

// One Adam step of a trainable state, weight decay added to the gradient before the moments
// (decay 0.9 and 0.999, epsilon 1e-8 after the square root, bias corrections by real powers).

#include <span>

#include "vantrel/geo_st/backend.hpp"
#include "vantrel/geo_st/graph_transformer/state.hpp"

namespace vantrel::geo_st {

// Plain mode (the state's split_step_counters unset): `steps` + 1 is the step of every parameter,
// zero gradients included. From 16384 parameters on a backend other than "cpu" the step runs on
// the accelerator in single precision; its refusal (e.g. a non-finite value) is InvalidBackend
// with the accelerator's text and leaves the state as it was.
// Split mode: always here, in double precision. Shared-segment parameters step with
// `shared_steps` + 1 and shard-local ones with `local_steps` + 1; a parameter whose gradient is
// exactly zero is left alone, and with freeze_shared every shared parameter and `shared_steps`
// too. `steps` becomes the largest of the three counters.
// In both modes the entries of `frozen` (ascending ranges) keep their values and moments.
// The gradient has one entry per parameter.
void adamw_step(TrainableGraphTransformerState& state, std::span<const double> gradient,
                const ComputeBackendSelection& backend, double learning_rate, double weight_decay,
                std::span<const ParameterRange> frozen = {});

}  // namespace vantrel::geo_st
