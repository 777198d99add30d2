#pragma once

// The backend's Metal Shading Language kernels compiled as C++, for the stand-in device.

#include <cstddef>
#include <string_view>
#include <vector>

namespace vantrel::accel::metal::testing {

// One bound argument: a buffer's memory, its length and the binding offset.
struct BoundArgument {
  std::byte* base = nullptr;
  std::size_t length = 0;
  std::size_t offset = 0;
};

// Runs one thread of a kernel at grid position (x, y) over its bound arguments.
using EmulatedKernel = void (*)(const std::vector<BoundArgument>& arguments, std::size_t x,
                                std::size_t y);

// Null when no kernel of that name exists.
EmulatedKernel find_emulated_kernel(std::string_view function_name);

}  // namespace vantrel::accel::metal::testing
