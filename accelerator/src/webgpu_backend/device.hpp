#pragma once

// The one WebGPU device and queue of the process, created on first use and kept for the life of
// the process.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "vantrel/accel/backend.hpp"
#include "wgpu_api.hpp"

namespace vantrel::accel::webgpu::detail {

inline constexpr const char* device_unavailable_message =
    "failed to initialize the shared WebGPU device";

// wgpu-native's messages and labels are views that may be null or NUL-terminated (WGPU_STRLEN).
inline std::string to_string(WGPUStringView view) {
  if (view.data == nullptr) return {};
  if (view.length == WGPU_STRLEN) return std::string(view.data);
  return std::string(view.data, view.length);
}

struct SharedDevice {
  const WgpuApi* api = nullptr;
  WGPUDevice device = nullptr;
  WGPUQueue queue = nullptr;
  WGPULimits limits = WGPU_LIMITS_INIT;
  DeviceKind kind = DeviceKind::Unknown;  // the adapter's type

  // Serialises the stretch from opening a call's error scopes to closing them: wgpu-native keeps
  // one scope stack per device, so two threads must not interleave their pushes and pops.
  std::mutex scope_mutex;

  // Errors that escaped every error scope (the implementation's default would end the process),
  // and the device-lost notice; both are read by the runner.
  std::atomic<std::uint64_t> uncaptured_errors{0};
  std::atomic<bool> lost{false};
  mutable std::mutex message_mutex;
  std::string last_uncaptured_message;
  std::string lost_message;

  std::string uncaptured_message() const;
};

// The shared device, or nullptr when it could not be created. The first call creates it (once
// per process, concurrent first callers wait); a failure is final.
SharedDevice* shared_device();

// As shared_device(), throwing AcceleratorError("failed to initialize the shared WebGPU device")
// when there is none.
SharedDevice& require_shared_device();

// The limits the device is created with: the WebGPU standard's default limits, so kernels behave
// the same on every adapter.
WGPULimits webgpu_default_limits();

}  // namespace vantrel::accel::webgpu::detail
