#include "forecasting/accelerated_dense.hpp"

#include <stdexcept>

#include "vantrel/core/error.hpp"

#if VANTREL_CORE_HAS_ACCELERATOR
#include "vantrel/accel/error.hpp"
#include "vantrel/accel/matrix.hpp"
#include "vantrel/accel/operations.hpp"
#endif

namespace vantrel::forecasting {

std::vector<float> accelerated_dense(const accel::BackendSelection& selection, std::span<const float> inputs,
                                     std::size_t rows, std::size_t width, std::span<const float> weights,
                                     std::size_t outputs) {
#if VANTREL_CORE_HAS_ACCELERATOR
  const std::vector<float> biases(outputs, 0.0f);
  try {
    return accel::accelerator_dense_layer(selection, accel::MatrixView<float>{inputs, rows, width}, weights, biases)
        .values;
  } catch (const accel::AcceleratorError& error) {
    core::throw_invalid_input(error.message());
  }
#else
  // Without the accelerator library every selection is "cpu" and this path is never taken.
  (void)selection, (void)inputs, (void)rows, (void)width, (void)weights, (void)outputs;
  throw std::logic_error("accelerated dense layer requested in a build without the accelerator");
#endif
}

bool accelerate_dense_work(const accel::BackendSelection& selection, std::size_t work) {
  return selection.selected != "cpu" && work >= 16384;
}

}  // namespace vantrel::forecasting
