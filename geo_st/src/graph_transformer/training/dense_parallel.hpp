#pragma once

// The dense step's parallel loops: body(begin, end) over [0, count) in chunks of at least `grain`
// indices on the calling thread's task arena, or on the calling thread alone when there is a single
// chunk. Each index writes only outputs of its own, so the results do not depend on the number of
// threads or on how the range is cut.

#include <cstddef>
#include <functional>

namespace vantrel::geo_st {

void dense_for(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body);

// The indices a chunk takes when each costs about `work` element operations: enough for a chunk to
// outweigh handing it to another thread (some 64k operations).
inline std::size_t dense_grain(std::size_t work) {
  constexpr std::size_t chunk = std::size_t{1} << 16;
  return work >= chunk ? 1 : chunk / (work + 1);
}

}  // namespace vantrel::geo_st
