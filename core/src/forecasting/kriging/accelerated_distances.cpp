#include "forecasting/kriging/accelerated_distances.hpp"

#include <stdexcept>

#include "vantrel/core/error.hpp"

#if VANTREL_CORE_HAS_ACCELERATOR
#include "vantrel/accel/error.hpp"
#include "vantrel/accel/operations.hpp"
#endif

namespace vantrel::forecasting::detail {

std::vector<std::vector<float>> accelerated_squared_distances(const accel::BackendSelection& selection,
                                                              std::span<const std::vector<float>> left,
                                                              std::span<const std::vector<float>> right) {
#if VANTREL_CORE_HAS_ACCELERATOR
  try {
    return accel::accelerator_pairwise_squared_distances(selection, left, right);
  } catch (const accel::AcceleratorError& error) {
    core::throw_invalid_input(error.message());
  }
#else
  // Without the accelerator library every selection is "cpu" and this path is never taken.
  (void)selection;
  (void)left;
  (void)right;
  throw std::logic_error("accelerated distances requested in a build without the accelerator");
#endif
}

}  // namespace vantrel::forecasting::detail
