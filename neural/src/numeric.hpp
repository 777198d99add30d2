#pragma once

// Single-precision scalar formulas shared by the trainers. The C library's expf and logf are used
// on purpose: they are what the stored models and loss curves were computed with.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <vector>

namespace vantrel::neural::detail {

// 2 pi to double precision, the period of the operator's periodic fields.
inline constexpr double two_pi = 6.283185307179586;

// 2^-23, the floor of every logistic loss term.
inline constexpr float loss_floor = 0x1p-23f;
// The largest float below one that the positive-pair term clamps to (bit pattern 0x3F7FFFFE).
inline constexpr float positive_ceiling = 0x1.fffffcp-1f;

// The logistic function in its overflow-free form.
inline float stable_sigmoid(float x) {
  if (x >= 0.0f) return 1.0f / (1.0f + ::expf(-x));
  const float e = ::expf(x);
  return e / (1.0f + e);
}

// Dot product in index order from zero.
inline float dot_f32(const float* a, const float* b, std::size_t n) {
  float sum = 0.0f;
  for (std::size_t k = 0; k < n; ++k) sum = sum + a[k] * b[k];
  return sum;
}

inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
  return product;
}

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::uint64_t>::max();
  return sum;
}

// a * b, or nothing when it does not fit.
inline std::optional<std::size_t> checked_mul(std::size_t a, std::size_t b) {
  std::size_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

// `count` elements of T, or std::bad_alloc when no vector can hold that many: a vector refuses
// such a size with std::length_error, which would not surface as the memory failure it is.
template <class T>
std::size_t allocatable(std::size_t count) {
  if (count > std::vector<T>().max_size()) throw std::bad_alloc();
  return count;
}

// count + 1 elements of T (the offsets of `count` lists), checked likewise.
template <class T>
std::size_t allocatable_plus_one(std::size_t count) {
  if (count == std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
  return allocatable<T>(count + 1);
}

// The workload rule of every accelerated path: a backend other than "cpu" and at least 16384
// elements (a product that overflows counts as large).
inline constexpr std::uint64_t accelerated_threshold = 16384;

}  // namespace vantrel::neural::detail
