#pragma once

// The slice of a Metal-style GPU API the Metal backend uses, as plain C++ interfaces. On Apple
// systems an Objective-C++ implementation forwards each call to Metal; elsewhere no device
// exists. Keeping the backend's host logic behind this seam lets it build and run anywhere.
//
// Ownership mirrors Metal's reference counting: a std::shared_ptr is one reference, and the
// underlying object is released when the last one goes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vantrel::accel::metal {

struct GridSize {
  std::size_t width = 1;
  std::size_t height = 1;
  std::size_t depth = 1;
};

class Buffer {
 public:
  virtual ~Buffer() = default;
  // Shared storage: the host reads and writes the buffer's memory directly.
  virtual void* contents() = 0;
  virtual std::size_t length() const = 0;
};

class Function {
 public:
  virtual ~Function() = default;
};

class Library {
 public:
  virtual ~Library() = default;
  // Null when the library holds no function of that name.
  virtual std::shared_ptr<Function> new_function(std::string_view name) = 0;
};

class Pipeline {
 public:
  virtual ~Pipeline() = default;
  virtual std::size_t thread_execution_width() const = 0;
};

class ComputeEncoder {
 public:
  virtual ~ComputeEncoder() = default;
  virtual void set_pipeline(const Pipeline& pipeline) = 0;
  // Binds `buffer` starting `offset` bytes in at argument index `index`.
  virtual void set_buffer(const Buffer& buffer, std::size_t offset, std::uint32_t index) = 0;
  virtual void dispatch_threads(GridSize grid, GridSize threadgroup) = 0;
  virtual void end_encoding() = 0;
};

enum class CommandStatus { NotEnqueued, Enqueued, Committed, Scheduled, Completed, Error };

class CommandBuffer {
 public:
  virtual ~CommandBuffer() = default;
  // Null when the encoder cannot be created.
  virtual std::unique_ptr<ComputeEncoder> new_compute_encoder() = 0;
  virtual void commit() = 0;
  virtual void wait_until_completed() = 0;
  virtual CommandStatus status() const = 0;
  // Description of the error that ended the command buffer; empty when there is none.
  virtual std::string error_description() const = 0;
};

class CommandQueue {
 public:
  virtual ~CommandQueue() = default;
  // Null when no command buffer can be created.
  virtual std::unique_ptr<CommandBuffer> new_command_buffer() = 0;
};

// An object, or the description of why it could not be made. A library can come back with
// both: the text then holds compiler warnings.
template <class T>
struct Made {
  std::shared_ptr<T> object;
  std::string error;
};

class Device {
 public:
  virtual ~Device() = default;
  // Compiles Metal Shading Language source with the default compile options.
  virtual Made<Library> new_library_with_source(std::string_view source) = 0;
  virtual Made<Pipeline> new_compute_pipeline(const Function& function) = 0;
  // Null on failure.
  virtual std::shared_ptr<CommandQueue> new_command_queue() = 0;
  // Shared-storage buffers; null when the device cannot create them.
  virtual std::shared_ptr<Buffer> new_buffer_with_bytes(const void* bytes, std::size_t length) = 0;
  virtual std::shared_ptr<Buffer> new_buffer_with_length(std::size_t length) = 0;
};

// Entry to the platform: the system default device and the object runtime's autorelease pools.
class DeviceProvider {
 public:
  virtual ~DeviceProvider() = default;
  // Null when the system has no Metal device.
  virtual std::shared_ptr<Device> create_system_default_device() = 0;
  virtual void* autorelease_pool_push() = 0;
  virtual void autorelease_pool_pop(void* pool) = 0;
};

}  // namespace vantrel::accel::metal
