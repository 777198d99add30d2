#include "command_runner.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "failure.hpp"

namespace vantrel::accel::metal {
namespace {

std::shared_ptr<Buffer> checked(std::shared_ptr<Buffer> buffer, std::size_t bytes) {
  if (!buffer) fail("failed to create a Metal buffer of " + std::to_string(bytes) + " bytes");
  return buffer;
}

}  // namespace

std::shared_ptr<Buffer> input_buffer(Device& device, const void* data, std::size_t bytes) {
  if (bytes == 0) return checked(device.new_buffer_with_length(1), 1);
  return checked(device.new_buffer_with_bytes(data, bytes), bytes);
}

std::shared_ptr<Buffer> output_buffer(Device& device, std::size_t bytes) {
  const std::size_t length = std::max<std::size_t>(bytes, 1);
  return checked(device.new_buffer_with_length(length), length);
}

std::shared_ptr<Buffer> count_buffer(Device& device, std::uint64_t count) {
  const auto value = static_cast<std::uint32_t>(count);
  return input_buffer(device, &value, sizeof value);
}

std::shared_ptr<Buffer> float_buffer(Device& device, float value) {
  return input_buffer(device, &value, sizeof value);
}

void encode_dispatch(CommandBuffer& commands, const Pipeline& pipeline,
                     std::span<const BufferBinding> bindings, GridSize grid) {
  if (grid.width == 0 || grid.height == 0 || grid.depth == 0) return;
  std::unique_ptr<ComputeEncoder> encoder = commands.new_compute_encoder();
  if (!encoder) fail("failed to create a Metal compute encoder");
  encoder->set_pipeline(pipeline);
  for (std::size_t index = 0; index < bindings.size(); ++index) {
    encoder->set_buffer(*bindings[index].buffer, bindings[index].offset,
                        static_cast<std::uint32_t>(index));
  }
  const std::size_t reported = pipeline.thread_execution_width();
  const std::size_t width = reported == 0 ? 1 : reported;
  encoder->dispatch_threads(grid, GridSize{std::min(grid.width, width), 1, 1});
  encoder->end_encoding();
}

std::unique_ptr<CommandBuffer> new_command_buffer(CommandQueue& queue) {
  std::unique_ptr<CommandBuffer> commands = queue.new_command_buffer();
  if (!commands) fail("failed to create a Metal command buffer");
  return commands;
}

void commit_and_wait(CommandBuffer& commands) {
  commands.commit();
  commands.wait_until_completed();
  if (commands.status() == CommandStatus::Error) {
    const std::string detail = commands.error_description();
    fail(detail.empty() ? std::string("Metal command buffer failed")
                        : "Metal command buffer failed: " + detail);
  }
}

void run_metal_kernel(const MetalKernel& kernel, std::initializer_list<BufferBinding> bindings,
                      std::size_t threads) {
  if (threads == 0) return;
  std::unique_ptr<CommandBuffer> commands = new_command_buffer(*kernel.queue);
  encode_dispatch(*commands, *kernel.pipeline, std::span(bindings.begin(), bindings.size()),
                  GridSize{threads, 1, 1});
  commit_and_wait(*commands);
}

std::vector<float> read_floats(Buffer& buffer, std::size_t count) {
  std::vector<float> values(count);
  if (count != 0) std::memcpy(values.data(), buffer.contents(), count * sizeof(float));
  return values;
}

void copy_floats(Buffer& buffer, std::span<float> target) {
  if (!target.empty()) std::memcpy(target.data(), buffer.contents(), target.size_bytes());
}

}  // namespace vantrel::accel::metal
