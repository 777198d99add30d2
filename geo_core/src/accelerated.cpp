#include "accelerated.hpp"

#include <algorithm>
#include <utility>

#include "sizes.hpp"
#include "vantrel/accel/error.hpp"
#include "vantrel/accel/matrix.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/geo_core/error.hpp"

namespace vantrel::geo_core::accelerated {

namespace {

// Right-hand rows per call stay far below what one device dispatch can produce, and a call's
// output below 4M values, so a large request never meets a device limit or a huge temporary.
constexpr std::size_t kRightBlock = 65536;
constexpr std::size_t kOutputsPerCall = std::size_t{1} << 22;

template <class F>
auto guarded(F&& call) {
  try {
    return std::forward<F>(call)();
  } catch (const accel::AcceleratorError& error) {
    throw GeoCoreError::message(error.message());
  }
}

accel::MatrixView<float> view(std::span<const float> flat, std::size_t width) {
  return accel::MatrixView<float>{flat, flat.size() / width, width};
}

}  // namespace

accel::BackendSelection select_backend(std::string_view backend, accel::AcceleratorOperation operation) {
  return guarded([&] { return accel::select_backend_for_operation(backend, operation); });
}

std::vector<float> dense_layer(const accel::BackendSelection& selection, std::span<const float> rows,
                               std::size_t width, std::span<const float> weights, std::span<const float> biases) {
  return guarded([&] { return accel::accelerator_dense_layer(selection, view(rows, width), weights, biases); }).values;
}

std::vector<float> pairwise_squared_distances(const accel::BackendSelection& selection, std::span<const float> left,
                                              std::span<const float> right, std::size_t width) {
  const std::size_t left_rows = left.size() / width, right_rows = right.size() / width;
  if (right_rows <= kRightBlock && sizes::checked_mul(left_rows, right_rows) <= kOutputsPerCall) {
    return guarded([&] {
             return accel::accelerator_pairwise_squared_distances(selection, view(left, width), view(right, width));
           })
        .values;
  }
  std::vector<float> out(sizes::checked_length<float>(sizes::checked_mul(left_rows, right_rows)));
  const std::size_t right_block = std::min(kRightBlock, right_rows);
  const std::size_t left_block = std::max<std::size_t>(1, kOutputsPerCall / right_block);
  for (std::size_t r0 = 0; r0 < right_rows; r0 += right_block) {
    const std::size_t r1 = std::min(right_rows, r0 + right_block);
    const auto right_part = view(right.subspan(r0 * width, (r1 - r0) * width), width);
    for (std::size_t l0 = 0; l0 < left_rows; l0 += left_block) {
      const std::size_t l1 = std::min(left_rows, l0 + left_block);
      const auto left_part = view(left.subspan(l0 * width, (l1 - l0) * width), width);
      const accel::Matrix<float> block =
          guarded([&] { return accel::accelerator_pairwise_squared_distances(selection, left_part, right_part); });
      for (std::size_t l = l0; l < l1; ++l) {
        const std::span<const float> row = block.row(l - l0);
        std::copy(row.begin(), row.end(), out.begin() + static_cast<std::ptrdiff_t>(l * right_rows + r0));
      }
    }
  }
  return out;
}

}  // namespace vantrel::geo_core::accelerated
