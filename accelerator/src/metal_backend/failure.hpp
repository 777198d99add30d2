#pragma once

#include <string>
#include <string_view>

#include "vantrel/accel/error.hpp"

namespace vantrel::accel::metal {

inline constexpr std::string_view no_device_message = "no Metal device is available";

[[noreturn]] inline void fail(std::string message) { throw AcceleratorError(std::move(message)); }

}  // namespace vantrel::accel::metal
