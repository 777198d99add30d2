#pragma once

// Buffers, encoding, completion and read-back shared by every Metal kernel.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "device.hpp"
#include "kernel_compiler.hpp"

namespace vantrel::accel::metal {

// A buffer bound at the argument index of its position in the binding list.
struct BufferBinding {
  Buffer* buffer = nullptr;
  std::size_t offset = 0;
};

// Shared buffer holding a copy of `bytes` bytes; an empty array gets a 1-byte buffer, since
// Metal creates no buffer of length 0.
std::shared_ptr<Buffer> input_buffer(Device& device, const void* data, std::size_t bytes);

template <class T>
std::shared_ptr<Buffer> input_buffer(Device& device, std::span<const T> data) {
  return input_buffer(device, data.data(), data.size_bytes());
}

// Uninitialised shared buffer of `bytes` bytes (at least 1).
std::shared_ptr<Buffer> output_buffer(Device& device, std::size_t bytes);

// A count as the kernels read it: the low 32 bits of the host's count.
std::shared_ptr<Buffer> count_buffer(Device& device, std::uint64_t count);
std::shared_ptr<Buffer> float_buffer(Device& device, float value);

// Encodes one dispatch of `pipeline` over `grid`, threadgroups one execution width wide on the
// first dimension. A grid without threads encodes nothing: the kernels do not guard their
// thread index, so no thread may run when there is no element.
void encode_dispatch(CommandBuffer& commands, const Pipeline& pipeline,
                     std::span<const BufferBinding> bindings, GridSize grid);

std::unique_ptr<CommandBuffer> new_command_buffer(CommandQueue& queue);

// Commits, waits and fails when the command buffer ended in error, so that no caller reads
// outputs the device never wrote.
void commit_and_wait(CommandBuffer& commands);

// One one-dimensional dispatch over n threads, committed and waited for. n = 0 runs nothing.
void run_metal_kernel(const MetalKernel& kernel, std::initializer_list<BufferBinding> bindings,
                      std::size_t threads);

std::vector<float> read_floats(Buffer& buffer, std::size_t count);
void copy_floats(Buffer& buffer, std::span<float> target);

}  // namespace vantrel::accel::metal
