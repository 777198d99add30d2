#pragma once

// Everything the geo core asks of the compute accelerator, on flat row-major single-precision
// matrices. Accelerator refusals and failures become GeoCoreError messages holding the
// accelerator's text unchanged; nothing falls back to the CPU.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"

namespace vantrel::geo_core::accelerated {

// The caller's backend name resolved for one operation.
accel::BackendSelection select_backend(std::string_view backend, accel::AcceleratorOperation operation);

inline bool runs_on_cpu(const accel::BackendSelection& selection) { return selection.selected == "cpu"; }

// `rows` holds rows of `width` values; the result holds one row of biases.size() outputs per row:
// output j = bias j + sum over i of input i * weights[i * outputs + j].
std::vector<float> dense_layer(const accel::BackendSelection& selection, std::span<const float> rows,
                               std::size_t width, std::span<const float> weights, std::span<const float> biases);

// The squared Euclidean distance from every left row to every right row (rows of `width` values),
// left-major, clamped at 0. Large requests run as several accelerator calls over blocks of rows;
// every entry depends only on its two rows, so the blocks do not change any value.
std::vector<float> pairwise_squared_distances(const accel::BackendSelection& selection, std::span<const float> left,
                                              std::span<const float> right, std::size_t width);

}  // namespace vantrel::geo_core::accelerated
