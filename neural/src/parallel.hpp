#pragma once

// Parallel loops over independent indices on the process-wide worker pool. Each index writes only
// its own output slot, so results never depend on the number of threads or on scheduling.

#include <cstddef>
#include <exception>
#include <vector>

#include <tbb/parallel_for.h>

namespace vantrel::neural::detail {

// body(begin, end) over [0, n) in fixed blocks of `grain` indices.
template <class Body>
void parallel_blocks(std::size_t n, std::size_t grain, Body&& body) {
  if (n == 0) return;
  if (grain == 0) grain = 1;
  const std::size_t blocks = (n + grain - 1) / grain;
  if (blocks == 1) {
    body(std::size_t{0}, n);
    return;
  }
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    const std::size_t begin = b * grain;
    const std::size_t end = begin + grain < n ? begin + grain : n;
    body(begin, end);
  });
}

// As parallel_blocks for bodies that may throw: every block runs to its first failure, and the
// failure of the lowest index is rethrown once all blocks are done.
template <class Body>
void parallel_blocks_first_error(std::size_t n, std::size_t grain, Body&& body) {
  if (n == 0) return;
  if (grain == 0) grain = 1;
  const std::size_t blocks = (n + grain - 1) / grain;
  std::vector<std::exception_ptr> failures(blocks);
  parallel_blocks(n, grain, [&](std::size_t begin, std::size_t end) {
    try {
      body(begin, end);
    } catch (...) {
      failures[begin / grain] = std::current_exception();
    }
  });
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

// A grain that gives each block roughly `work` scalar operations when one index costs `per_index`.
inline std::size_t grain_for(std::size_t per_index, std::size_t work = 32768) {
  if (per_index == 0) per_index = 1;
  const std::size_t grain = work / per_index;
  return grain == 0 ? 1 : grain;
}

}  // namespace vantrel::neural::detail
