#pragma once

// Products of counts, as workloads (saturating) and as allocation sizes (checked).

#include <cstddef>
#include <initializer_list>
#include <limits>
#include <optional>

namespace vantrel::prob::detail {

// The product, or the largest size_t when it does not fit: a workload that large is simply large.
inline std::size_t saturating_product(std::initializer_list<std::size_t> factors) {
  std::size_t product = 1;
  for (const std::size_t f : factors) {
    if (__builtin_mul_overflow(product, f, &product)) return std::numeric_limits<std::size_t>::max();
  }
  return product;
}

inline std::size_t saturating_sum(std::size_t a, std::size_t b) {
  std::size_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::size_t>::max() : sum;
}

// The number of elements of `element_size` bytes a buffer of the product would hold, or nothing when
// such a buffer could never be addressed. Callers refuse the request with their own sentence.
inline std::optional<std::size_t> allocatable_count(std::initializer_list<std::size_t> factors,
                                                    std::size_t element_size) {
  std::size_t product = 1;
  for (const std::size_t f : factors) {
    if (__builtin_mul_overflow(product, f, &product)) return std::nullopt;
  }
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(product, element_size, &bytes) ||
      bytes > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
    return std::nullopt;
  }
  return product;
}

}  // namespace vantrel::prob::detail

static_assert(sizeof(std::size_t) >= 8, "counts from callers are 64-bit and index memory directly");
