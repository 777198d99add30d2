#include "buffer_slots.hpp"

#include <cstring>
#include <string>

#include "failure.hpp"

namespace vantrel::accel::metal {

std::shared_ptr<Buffer> BufferSlots::fill(Device& device, std::size_t index, const void* data,
                                          std::size_t bytes) {
  std::shared_ptr<Buffer>& slot = slots_.at(index);
  const std::size_t needed = bytes == 0 ? 1 : bytes;
  if (!slot || slot->length() < needed) {
    std::shared_ptr<Buffer> grown = device.new_buffer_with_length(needed);
    if (!grown) {
      fail("failed to create a Metal buffer of " + std::to_string(needed) + " bytes");
    }
    slot = std::move(grown);
  }
  if (bytes != 0) std::memcpy(slot->contents(), data, bytes);
  return slot;
}

}  // namespace vantrel::accel::metal
