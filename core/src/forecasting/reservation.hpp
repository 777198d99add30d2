#pragma once
// Caller-sized buffers: a count no vector can hold is an allocation failure (std::bad_alloc, which
// the Python boundary turns into MemoryError), never a length error.

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

namespace vantrel::forecasting::detail {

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

}  // namespace vantrel::forecasting::detail
