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
#include <utility>
#include <vector>

namespace vantrel::geo_st {

void* take_dense_buffer(std::size_t bytes);
void give_dense_buffer(void* block, std::size_t bytes) noexcept;
void trim_dense_buffers() noexcept;

// `Zeroed` false: a vector sized without a value leaves its elements unwritten, for buffers the
// kernels overwrite whole.
template <class T, bool Zeroed = true>
struct DenseAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = DenseAllocator<U, Zeroed>;
  };
  DenseAllocator() noexcept = default;
  template <class U>
  DenseAllocator(const DenseAllocator<U, Zeroed>&) noexcept {}  // NOLINT: allocators convert implicitly
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(take_dense_buffer(n * sizeof(T)));
  }
  void deallocate(T* block, std::size_t n) noexcept { give_dense_buffer(block, n * sizeof(T)); }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    if constexpr (sizeof...(Args) == 0 && !Zeroed) {
      ::new (static_cast<void*>(at)) U;
    } else {
      ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
  }
  friend bool operator==(const DenseAllocator&, const DenseAllocator&) noexcept { return true; }
};

using DenseVector = std::vector<double, DenseAllocator<double>>;
// For buffers every element of which is written before it is read.
using DenseScratch = std::vector<double, DenseAllocator<double, false>>;

// Gives the pool's memory back when it goes out of scope, however the scope ends.
struct DenseBufferScope {
  DenseBufferScope() = default;
  DenseBufferScope(const DenseBufferScope&) = delete;
  DenseBufferScope& operator=(const DenseBufferScope&) = delete;
  ~DenseBufferScope() { trim_dense_buffers(); }
};

}  // namespace vantrel::geo_st
