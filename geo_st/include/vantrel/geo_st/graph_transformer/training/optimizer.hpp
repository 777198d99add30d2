#pragma once

// One Adam step of a trainable state (decay 0.9 and 0.999, epsilon 1e-8 after the square root,
// bias corrections by real powers), weight decay added to the gradient before the moments or
// decoupled from them.

#include <cstdint>
#include <span>

#include "vantrel/geo_st/backend.hpp"
#include "vantrel/geo_st/graph_transformer/state.hpp"

namespace vantrel::geo_st {

// Where weight decay enters a step. InGradient: g + weight_decay p feeds both moments; every step
// but the long-short fusion profile's supervised batches takes this form. Decoupled: the parameter
// first shrinks by learning_rate weight_decay p, then steps with moments of the gradient alone.
// That profile's supervised gradients reach most of its blocks through long chains of small
// starting weights (1e-7 down to 1e-15, against a decay term of about 2e-7), and the moments'
// normalisation turns a decay added to such a gradient into steps of about the learning rate
// towards zero, which wipe the blocks within an epoch; decoupled, the decay stays a shrink of
// learning_rate weight_decay of each value.
enum class WeightDecayForm : std::uint8_t { InGradient, Decoupled };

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
                std::span<const ParameterRange> frozen = {}, WeightDecayForm decay = WeightDecayForm::InGradient);

}  // namespace vantrel::geo_st
