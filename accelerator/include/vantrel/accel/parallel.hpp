#pragma once

// Loops over independent indices on the process-wide pool that fail and stop like a plain loop.
// The engines' parallel loops go through here so that every one of them keeps the same two
// promises: of failing indices the lowest reports, and a request to stop (Ctrl-C in the Python
// module) ends the loop within one chunk of work instead of after all of it.

#include <cstddef>
#include <memory>
#include <type_traits>

namespace vantrel::accel {

namespace detail {
using ChunkCall = void (*)(void* body, std::size_t begin, std::size_t end);
void run_chunks(std::size_t n, std::size_t grain, ChunkCall call, void* body);
}  // namespace detail

// Runs body(begin, end) over [0, n) in chunks of `grain` indices (the last one shorter), each chunk
// on one thread, chunks started in index order; a body runs its indices in order and stops at its
// first failure. When chunks throw, the exception of the lowest chunk is rethrown, unchanged, once
// the started chunks have ended: chunks above a failed one may be skipped, chunks below it never
// are, so the failure is the one a sequential loop would meet first. check_interrupt() runs before
// every chunk, and the calling thread keeps asking while the last chunks run elsewhere; an
// Interrupted, from there or from a body, stops the loop: no chunk starts any more, and the
// check_interrupt() calls inside running bodies throw on every thread. It is rethrown whatever else
// failed. A loop of one chunk runs on the calling thread.
template <class Body>
void for_each_chunk(std::size_t n, std::size_t grain, Body&& body) {
  using Stored = std::remove_reference_t<Body>;
  detail::run_chunks(
      n, grain,
      [](void* stored, std::size_t begin, std::size_t end) { (*static_cast<Stored*>(stored))(begin, end); },
      const_cast<void*>(static_cast<const void*>(std::addressof(body))));
}

// body(i) for every i in [0, n), as for_each_chunk.
template <class Body>
void for_each_index(std::size_t n, std::size_t grain, Body&& body) {
  for_each_chunk(n, grain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) body(i);
  });
}

}  // namespace vantrel::accel
