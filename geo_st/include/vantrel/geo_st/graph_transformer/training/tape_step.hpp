#pragma once

// A whole training step of one scalar tape on the accelerator: the tape is exported, evaluated,
// differentiated from its loss node and followed by one Adam step of every parameter, all in
// single precision. (The reverse sweep on the CPU is tape_gradients, beside the tape.)

#include <cstdint>
#include <vector>

#include "vantrel/geo_st/backend.hpp"
#include "vantrel/geo_st/graph_transformer/tape.hpp"

namespace vantrel::geo_st {

// Replaces the three vectors by the accelerator's updated values, widened, and returns the loss
// node's single-precision forward value. A refusal is InvalidBackend with the accelerator's text
// and leaves the vectors as they were. `step` is the caller's step count plus one; the caller
// stores it on success.
double accelerated_tape_step(const ScalarTape& tape, const ComputeBackendSelection& backend, std::uint64_t loss,
                             std::vector<double>& parameters, double learning_rate, double weight_decay,
                             std::vector<double>& first_moment, std::vector<double>& second_moment,
                             std::uint64_t step);

}  // namespace vantrel::geo_st
