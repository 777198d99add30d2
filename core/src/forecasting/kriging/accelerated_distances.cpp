#include "forecasting/kriging/accelerated_distances.hpp"

#include <stdexcept>

#include "vantrel/core/error.hpp"

#if VANTREL_CORE_HAS_ACCELERATOR
#include "vantrel/accel/error.hpp"
#include "vantrel/accel/matrix.hpp"
#include "vantrel/accel/operations.hpp"
#endif

namespace vantrel::forecasting::detail {

std::vector<std::vector<float>> accelerated_squared_distances(const accel::BackendSelection& selection,
                                                              std::span<const std::vector<float>> left,
                                                              std::span<const std::vector<float>> right) {
#if VANTREL_CORE_HAS_ACCELERATOR
  try {
    const accel::Matrix<float> left_matrix = accel::matrix_from_rows(left);
    const accel::Matrix<float> right_matrix = accel::matrix_from_rows(right);
    const accel::Matrix<float> squared =
        accel::accelerator_pairwise_squared_distances(selection, left_matrix.view(), right_matrix.view());
    std::vector<std::vector<float>> rows(squared.rows);
    for (std::size_t r = 0; r < squared.rows; ++r) rows[r].assign(squared.row(r).begin(), squared.row(r).end());
    return rows;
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
