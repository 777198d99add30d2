#pragma once

#include <memory>

#include "device.hpp"

namespace vantrel::accel::metal {

// The platform's provider: Metal on Apple systems, a provider without devices elsewhere. Each
// platform's source defines it.
std::shared_ptr<DeviceProvider> platform_device_provider();

// The provider the kernels use: the platform's unless a test installed another one.
std::shared_ptr<DeviceProvider> active_device_provider();

// Test seam: run the kernels against `provider` (null restores the platform's). Only the
// kernels see it; whether Metal is listed as available always asks the platform.
std::shared_ptr<DeviceProvider> install_device_provider(std::shared_ptr<DeviceProvider> provider);

// The system default device, or the failure every Metal operation reports without one.
std::shared_ptr<Device> obtain_device(DeviceProvider& provider);

// Pushes an autorelease pool for the lifetime of the guard; popped on success and on failure.
class AutoreleasePool {
 public:
  explicit AutoreleasePool(std::shared_ptr<DeviceProvider> provider)
      : provider_(std::move(provider)), pool_(provider_->autorelease_pool_push()) {}
  ~AutoreleasePool() { provider_->autorelease_pool_pop(pool_); }
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;

 private:
  std::shared_ptr<DeviceProvider> provider_;
  void* pool_;
};

}  // namespace vantrel::accel::metal
