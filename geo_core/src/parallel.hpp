#pragma once

// Row-parallel loops on the process-wide pool. Each chunk of rows is written by one task into
// its own slots, so results never depend on the number of threads. When several chunks fail, the
// error of the lowest row is the one reported.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstddef>
#include <exception>
#include <vector>

namespace vantrel::geo_core::parallel {

// body(begin, end) over [0, n) in chunks of `grain` rows.
template <class Body>
void for_chunks(std::size_t n, std::size_t grain, Body&& body) {
  if (n == 0) return;
  if (grain == 0) grain = 1;
  const std::size_t chunks = n / grain + (n % grain != 0);
  if (chunks == 1) {
    body(std::size_t{0}, n);
    return;
  }
  // Within a chunk rows run in order, so a chunk's failure is its lowest failing row.
  std::vector<std::exception_ptr> failures(chunks);
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    const std::size_t begin = c * grain;
    const std::size_t end = begin + grain < n ? begin + grain : n;
    try {
      body(begin, end);
    } catch (...) {
      failures[c] = std::current_exception();
    }
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

// body(i) for every i in [0, n).
template <class Body>
void for_each_index(std::size_t n, std::size_t grain, Body&& body) {
  for_chunks(n, grain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) body(i);
  });
}

}  // namespace vantrel::geo_core::parallel
