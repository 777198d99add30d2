#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "device.hpp"

namespace vantrel::accel::metal {

// Buffers a thread keeps between calls of one operation. A slot only grows: it keeps its buffer
// while the buffer is long enough for the data put into it, so a loop over graphs of similar
// size allocates device memory only when a larger one arrives.
class BufferSlots {
 public:
  explicit BufferSlots(std::size_t count) : slots_(count) {}

  // Copies `bytes` bytes into slot `index` (growing it to exactly max(bytes, 1) when it is too
  // short) and returns the slot's buffer with an extra reference for the current call. Bytes
  // past the data keep what an earlier call left there.
  std::shared_ptr<Buffer> fill(Device& device, std::size_t index, const void* data,
                               std::size_t bytes);

  template <class T>
  std::shared_ptr<Buffer> fill(Device& device, std::size_t index, std::span<const T> data) {
    return fill(device, index, data.data(), data.size_bytes());
  }

  std::size_t size() const { return slots_.size(); }
  const std::shared_ptr<Buffer>& slot(std::size_t index) const { return slots_.at(index); }

 private:
  std::vector<std::shared_ptr<Buffer>> slots_;
};

}  // namespace vantrel::accel::metal
