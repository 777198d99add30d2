#pragma once

// Size arithmetic on counts that come from callers: a sum or product that cannot be represented
// cannot be allocated either, so it fails the way an allocation would (std::bad_alloc).

#include <cstddef>
#include <new>
#include <vector>

namespace vantrel::geo_core::sizes {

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

// `count` elements of T, refused like an allocation that fails when no vector can hold them (the
// vector itself would throw std::length_error, which is no out-of-memory condition).
template <class T>
std::size_t checked_length(std::size_t count) {
  if (count > std::vector<T>().max_size()) throw std::bad_alloc();
  return count;
}

// a * b >= threshold, without overflow.
inline bool product_reaches(std::size_t a, std::size_t b, std::size_t threshold) {
  std::size_t out = 0;
  return __builtin_mul_overflow(a, b, &out) || out >= threshold;
}

}  // namespace vantrel::geo_core::sizes
