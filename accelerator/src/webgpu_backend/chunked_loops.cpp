#if defined(VANTREL_HAVE_WGPU_NATIVE)

#include "chunked_loops.hpp"

namespace vantrel::accel::webgpu::detail {

std::uint64_t chunks_for(std::uint64_t steps) {
  const std::uint64_t chunks = steps / chunk_steps + (steps % chunk_steps != 0 ? 1 : 0);
  return chunks == 0 ? 1 : chunks;
}

std::string_view chunked_loops_wgsl() {
  // The position of a dispatch saturates at the loop's length instead of wrapping, so late
  // dispatches of a stage whose other invocations run longer loops see their own loop as done.
  static constexpr std::string_view source = R"(
struct ChunkRecord { index: u32 }
@group(1) @binding(0) var<uniform> chunk_record: ChunkRecord;

const CHUNK_STEPS: u32 = 32768u;

fn chunk_index() -> u32 { return chunk_record.index; }

struct LoopPart { start: u32, stop: u32, first: bool, last: bool, has_work: bool }

fn loop_part(begin: u32, end: u32) -> LoopPart {
  let length = end - begin;
  let before = chunk_record.index;
  let done = select(length, before * CHUNK_STEPS, before <= length / CHUNK_STEPS);
  let rest = length - done;
  var part: LoopPart;
  part.start = begin + done;
  part.stop = part.start + min(rest, CHUNK_STEPS);
  part.first = before == 0u;
  part.has_work = part.first || rest > 0u;
  part.last = part.has_work && rest <= CHUNK_STEPS;
  return part;
}
)";
  return source;
}

}  // namespace vantrel::accel::webgpu::detail

#endif  // VANTREL_HAVE_WGPU_NATIVE
