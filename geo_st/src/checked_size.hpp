#pragma once

// Size arithmetic on caller-given counts. A size that does not fit 64 bits, or a buffer no vector
// can hold, is an allocation failure (std::bad_alloc, which the Python boundary turns into
// MemoryError), never a wrapped count or a length error.

#include <cstddef>
#include <new>
#include <vector>

namespace vantrel::geo_st {

inline std::size_t checked_add(std::size_t a, std::size_t b) {
  std::size_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) throw std::bad_alloc();
  return out;
}

inline std::size_t checked_mul(std::size_t a, std::size_t b) {
  std::size_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) throw std::bad_alloc();
  return out;
}

// a * b, saturating at the largest size: for threshold tests, where an overflowing product
// counts as larger than any bound.
inline std::size_t saturating_mul(std::size_t a, std::size_t b) {
  std::size_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? static_cast<std::size_t>(-1) : out;
}

inline std::size_t saturating_add(std::size_t a, std::size_t b) {
  std::size_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? static_cast<std::size_t>(-1) : out;
}

// std::bad_alloc unless a vector of `count` values of T could exist.
template <class T>
void require_allocatable(std::size_t count) {
  if (count > std::vector<T>().max_size()) throw std::bad_alloc();
}

// A vector of `count` copies of `fill`, or std::bad_alloc when no vector can hold that many.
template <class T>
std::vector<T> sized_vector(std::size_t count, const T& fill = T{}) {
  if (count > std::vector<T>().max_size()) throw std::bad_alloc();
  return std::vector<T>(count, fill);
}

}  // namespace vantrel::geo_st
