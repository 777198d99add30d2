#include "accelerated.hpp"

#include <algorithm>
#include <utility>

#include "sizes.hpp"
#include "vantrel/accel/error.hpp"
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

std::vector<std::vector<float>> to_rows(std::span<const float> flat, std::size_t width) {
  std::vector<std::vector<float>> rows(width == 0 ? 0 : flat.size() / width);
  for (std::size_t r = 0; r < rows.size(); ++r) rows[r].assign(flat.begin() + r * width, flat.begin() + (r + 1) * width);
  return rows;
}

}  // namespace

accel::BackendSelection select_backend(std::string_view backend, accel::AcceleratorOperation operation) {
  return guarded([&] { return accel::select_backend_for_operation(backend, operation); });
}

std::vector<float> dense_layer(const accel::BackendSelection& selection, std::span<const float> rows,
                               std::size_t width, std::span<const float> weights, std::span<const float> biases) {
  const auto outputs =
      guarded([&] { return accel::accelerator_dense_layer(selection, to_rows(rows, width), weights, biases); });
  std::vector<float> flat;
  flat.reserve(outputs.size() * biases.size());
  for (const auto& row : outputs) flat.insert(flat.end(), row.begin(), row.end());
  return flat;
}

std::vector<float> pairwise_squared_distances(const accel::BackendSelection& selection, std::span<const float> left,
                                              std::span<const float> right, std::size_t width) {
  const std::size_t left_rows = left.size() / width, right_rows = right.size() / width;
  std::vector<float> out(sizes::checked_mul(left_rows, right_rows));
  const std::size_t right_block = std::min(kRightBlock, std::max<std::size_t>(right_rows, 1));
  const std::size_t left_block = std::max<std::size_t>(1, kOutputsPerCall / right_block);
  for (std::size_t r0 = 0; r0 < right_rows; r0 += right_block) {
    const std::size_t r1 = std::min(right_rows, r0 + right_block);
    const auto right_part = to_rows(right.subspan(r0 * width, (r1 - r0) * width), width);
    for (std::size_t l0 = 0; l0 < left_rows; l0 += left_block) {
      const std::size_t l1 = std::min(left_rows, l0 + left_block);
      const auto left_part = to_rows(left.subspan(l0 * width, (l1 - l0) * width), width);
      const auto block =
          guarded([&] { return accel::accelerator_pairwise_squared_distances(selection, left_part, right_part); });
      for (std::size_t l = l0; l < l1; ++l) std::copy(block[l - l0].begin(), block[l - l0].end(), out.begin() + l * right_rows + r0);
    }
  }
  return out;
}

}  // namespace vantrel::geo_core::accelerated
