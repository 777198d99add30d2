#pragma once

// Loops of one invocation cut into chunks, one chunk per dispatch of a stage (runner.hpp).
//
// The runner gives every dispatch its index within its stage and compiles every kernel with the
// WGSL helpers below. A kernel reduces a long loop by taking part of it in each dispatch and
// carrying its partial result in a buffer:
//
//   let part = loop_part(begin, end);
//   if (!part.has_work) { return; }
//   var sum = select(partial[i], 0.0, part.first);
//   for (var k = part.start; k < part.stop; k = k + 1u) { sum = sum + ...; }
//   partial[i] = sum;            // or the finished value when part.last
//
// and its stage is dispatched chunks_for(longest loop) times. Sequential kernels that keep their
// own cursor take CHUNK_STEPS loop iterations per dispatch instead.

#include <cstdint>
#include <string_view>

namespace vantrel::accel::webgpu::detail {

// Loop steps one invocation takes in one dispatch. Half of the 65535 iterations software drivers
// allow an invocation, so that the short loops a kernel runs beside its chunk (a binary search,
// the steps of a phase change) stay well within the bound.
inline constexpr std::uint64_t chunk_steps = 32768;

// Dispatches that take a loop of `steps` steps through in chunks; at least one, which also
// starts an empty loop.
std::uint64_t chunks_for(std::uint64_t steps);

// The WGSL put before every kernel's source:
//   chunk_index() -> u32                   the dispatch's index within its stage
//   CHUNK_STEPS                            chunk_steps
//   loop_part(begin, end) -> LoopPart      the steps [start, stop) of the loop over [begin, end)
//                                          the dispatch takes; `first` in dispatch 0 (which starts
//                                          the loop even when it is empty), `last` in the
//                                          dispatch that reaches the loop's end, `has_work` when
//                                          either holds or there are steps to take.
// The index lives in a uniform buffer at group 1, binding 0, set by the runner with a dynamic
// offset for each dispatch; kernels bind their own buffers in group 0.
std::string_view chunked_loops_wgsl();

}  // namespace vantrel::accel::webgpu::detail
