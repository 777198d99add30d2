#pragma once

// Requests too large to hold. A size a caller gives (rows, bins, k, scenarios, folds, ...) decides
// how much an engine allocates; engines compare the bytes it implies with the memory this process
// could ever hold before they allocate anything. A request beyond that fails as an allocation
// would (std::bad_alloc, so every caller that handles running out of memory handles it), but with a
// sentence naming the argument that asked for too much, which the Python module shows as the text
// of its MemoryError.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace vantrel::accel {

class CapacityExceeded : public std::bad_alloc {
 public:
  explicit CapacityExceeded(std::string message);
  const char* what() const noexcept override { return message_->c_str(); }

 private:
  // Shared so that copying the exception, which must not throw, copies no text.
  std::shared_ptr<const std::string> message_;
};

// The bytes of memory this process could hold at most: the machine's physical memory, or the
// control group's limit or the address-space limit when one of them is lower.
std::size_t memory_capacity_bytes();

// Throws CapacityExceeded "{what} is too large: it would need {} bytes, more than the {} bytes of
// memory this process can hold" when the product of `factors` elements of `element_size` bytes each
// (computed without overflow) exceeds memory_capacity_bytes(). `what` names the arguments that ask
// for the memory, with their values ("bucket_count 4611686018427387904").
void require_capacity(std::string_view what, std::initializer_list<std::size_t> factors, std::size_t element_size);

}  // namespace vantrel::accel
