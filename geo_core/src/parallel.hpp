#pragma once

// Row-parallel loops on the process-wide pool. Each chunk of rows is written by one task into
// its own slots, so results never depend on the number of threads. When several chunks fail, the
// error of the lowest row is the one reported; a request to stop ends the loop between chunks.

#include <cstddef>
#include <utility>

#include "vantrel/accel/parallel.hpp"

namespace vantrel::geo_core::parallel {

// body(begin, end) over [0, n) in chunks of `grain` rows.
template <class Body>
void for_chunks(std::size_t n, std::size_t grain, Body&& body) {
  accel::for_each_chunk(n, grain, std::forward<Body>(body));
}

// body(i) for every i in [0, n).
template <class Body>
void for_each_index(std::size_t n, std::size_t grain, Body&& body) {
  accel::for_each_index(n, grain, std::forward<Body>(body));
}

}  // namespace vantrel::geo_core::parallel
