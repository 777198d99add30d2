#pragma once

// The dense step's buffers. The large ones (from 64 KiB) come from a pool that keeps their memory
// from one step to the next: fresh memory of that size is mapped, faulted in and zeroed by the
// system at every step, which at a few hundred nodes costs as much as the step's arithmetic. The
// steps of a fit ask for the same sizes again and again, so a block is handed out again only for its
// own size. trim_dense_buffers() gives the pool's memory back; the training loop calls it when it
// ends, and until then the pool holds at most what the steps running at once hold.

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

namespace vantrel::geo_st {

void* take_dense_buffer(std::size_t bytes);
void give_dense_buffer(void* block, std::size_t bytes) noexcept;
void trim_dense_buffers() noexcept;

template <class T>
struct DenseAllocator {
  using value_type = T;
  DenseAllocator() noexcept = default;
  template <class U>
  DenseAllocator(const DenseAllocator<U>&) noexcept {}  // NOLINT: allocators convert implicitly
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(take_dense_buffer(n * sizeof(T)));
  }
  void deallocate(T* block, std::size_t n) noexcept { give_dense_buffer(block, n * sizeof(T)); }
  friend bool operator==(const DenseAllocator&, const DenseAllocator&) noexcept { return true; }
};

using DenseVector = std::vector<double, DenseAllocator<double>>;

// Gives the pool's memory back when it goes out of scope, however the scope ends.
struct DenseBufferScope {
  DenseBufferScope() = default;
  DenseBufferScope(const DenseBufferScope&) = delete;
  DenseBufferScope& operator=(const DenseBufferScope&) = delete;
  ~DenseBufferScope() { trim_dense_buffers(); }
};

}  // namespace vantrel::geo_st
