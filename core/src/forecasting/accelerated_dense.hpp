#pragma once
// The accelerator's dense layer for the forecasting combiners (ensemble means, reconciliation
// products), kept behind one seam so that builds without the accelerator library still link.

#include <cstddef>
#include <span>
#include <vector>

#include "vantrel/accel/backend.hpp"

namespace vantrel::forecasting::detail {

// rows x outputs values, row r output o = sum over k of inputs[r * width + k] * weights[k * outputs +
// o] (biases 0), on the selected backend in single precision. Accelerator failures become
// core::ModelError (invalid input) carrying its message; there is no second attempt on the CPU.
std::vector<float> accelerated_dense(const accel::BackendSelection& selection, std::span<const float> inputs,
                                     std::size_t rows, std::size_t width, std::span<const float> weights,
                                     std::size_t outputs);

// Whether a product of `work` multiply-adds runs on the accelerator: a backend other than "cpu" and
// at least 16384 multiply-adds.
bool accelerate_dense_work(const accel::BackendSelection& selection, std::size_t work);

// a * b * c, saturating at the largest size instead of overflowing.
std::size_t saturating_product(std::size_t a, std::size_t b, std::size_t c = 1);

}  // namespace vantrel::forecasting::detail
