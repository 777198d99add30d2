#pragma once

// The engine's few calls into the compute accelerator, kept behind one seam so that the rest of the
// engine does not depend on how the accelerator library is built.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"

namespace vantrel::core::bridge {

// The selection for `name` whose backend implements `operation`. Throws ModelError (InvalidInput)
// carrying the accelerator's message.
accel::BackendSelection select_backend(std::optional<std::string_view> name, accel::AcceleratorOperation operation);

// Per row, the sum of its `width` single-precision inputs with weights 1.0 and bias 0.0 (the dense
// layer with one output).
std::vector<float> dense_row_sums(const accel::BackendSelection& selection, const std::vector<float>& inputs,
                                  std::size_t rows, std::size_t width);

// One diffusion pass: out[j] = sum over edges (j -> k, w) of w * x[k], single precision.
std::vector<float> csr_diffusion(const accel::BackendSelection& selection, const std::vector<std::uint32_t>& indptr,
                                 const std::vector<std::uint32_t>& indices, const std::vector<float>& weights,
                                 const std::vector<float>& x);

}  // namespace vantrel::core::bridge
