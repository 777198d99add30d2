#pragma once

// Helpers of the forecasting engines that other components' engines share: independent tasks on
// the process-wide pool with the lowest failing index reported, caller-sized buffers checked before
// they are reserved, and the seam to the accelerator's dense layer.

#include <cstddef>
#include <functional>
#include <limits>
#include <new>
#include <span>
#include <vector>

#include "vantrel/accel/backend.hpp"

namespace vantrel::forecasting {

// Runs task(i) for every i in [0, count) on the process-wide pool, `grain` indices per chunk.
// When tasks throw, the exception of the lowest failing index is rethrown unchanged; indices above
// a recorded failure may be skipped, never indices below it, so the failure is the one a
// sequential loop would meet first.
void run_indexed_tasks(std::size_t count, const std::function<void(std::size_t)>& task, std::size_t grain = 1);

// A count no vector can hold is an allocation failure (std::bad_alloc, which the Python boundary
// turns into MemoryError), never a length error.
template <class T>
void reserve_or_bad_alloc(std::vector<T>& values, std::size_t count) {
  if (count > values.max_size()) throw std::bad_alloc();
  values.reserve(count);
}

// a * b, or std::bad_alloc when the product does not fit a size.
inline std::size_t checked_product(std::size_t a, std::size_t b) {
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) throw std::bad_alloc();
  return a * b;
}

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

}  // namespace vantrel::forecasting
