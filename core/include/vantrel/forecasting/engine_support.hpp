#pragma once

// Helpers of the forecasting engines that other components' engines share: independent tasks on
// the process-wide pool with the lowest failing index reported, caller-sized buffers checked before
// they are reserved, and the seam to the accelerator's dense layer.

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "vantrel/accel/backend.hpp"

namespace vantrel::forecasting {

// Runs task(i) for every i in [0, count) on the process-wide pool, `grain` indices per chunk.
// When tasks throw, the exception of the lowest failing index is rethrown unchanged; indices above
// a recorded failure may be skipped, never indices below it, so the failure is the one a
// sequential loop would meet first. Every task starts at an interruption point: a request to stop
// (Ctrl-C in the Python module) ends the run with accel::Interrupted, whatever else failed.
void run_indexed_tasks(std::size_t count, const std::function<void(std::size_t)>& task, std::size_t grain = 1);

// An allocation refused before it was tried; what() says what was too large. It is a
// std::bad_alloc, which the Python boundary turns into MemoryError carrying the text.
class RequestTooLarge : public std::bad_alloc {
 public:
  explicit RequestTooLarge(std::string message) : message_(std::make_shared<const std::string>(std::move(message))) {}
  const char* what() const noexcept override { return message_->c_str(); }

 private:
  std::shared_ptr<const std::string> message_;  // shared, so copying the exception cannot throw
};

// RequestTooLarge unless a vector of `count` values of T could exist: a count no vector can hold is
// an allocation failure, never a length error.
template <class T>
void require_allocatable(std::size_t count) {
  if (count > std::vector<T>().max_size()) {
    throw RequestTooLarge("a list of " + std::to_string(count) + " values is more than a list can hold");
  }
}

template <class T>
void reserve_or_bad_alloc(std::vector<T>& values, std::size_t count) {
  require_allocatable<T>(count);
  values.reserve(count);
}

// A vector of `count` copies of `fill`, refused as require_allocatable refuses.
template <class T>
std::vector<T> sized_vector(std::size_t count, const T& fill = T{}) {
  require_allocatable<T>(count);
  return std::vector<T>(count, fill);
}

// a * b, or RequestTooLarge when the product does not fit a size.
inline std::size_t checked_product(std::size_t a, std::size_t b) {
  std::size_t ab = 0;
  if (__builtin_mul_overflow(a, b, &ab)) {
    throw RequestTooLarge("a table of " + std::to_string(a) + " x " + std::to_string(b) +
                          " values is more than a size can count");
  }
  return ab;
}

// a + b, or RequestTooLarge when the sum does not fit a size.
inline std::size_t checked_sum(std::size_t a, std::size_t b) {
  std::size_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    throw RequestTooLarge("a count of " + std::to_string(a) + " + " + std::to_string(b) +
                          " values is more than a size can count");
  }
  return sum;
}

// a * b * c and a + b, saturating at the largest size instead of overflowing: for threshold tests,
// where an overflowing size counts as larger than any bound.
inline std::size_t saturating_product(std::size_t a, std::size_t b, std::size_t c = 1) {
  std::size_t ab = 0;
  std::size_t abc = 0;
  if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) {
    return std::numeric_limits<std::size_t>::max();
  }
  return abc;
}

inline std::size_t saturating_sum(std::size_t a, std::size_t b) {
  std::size_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::size_t>::max() : sum;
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

}  // namespace vantrel::forecasting
