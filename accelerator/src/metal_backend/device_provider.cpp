#include "device_provider.hpp"

#include <mutex>

#include "failure.hpp"
#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::metal {
namespace {

std::mutex provider_mutex;
std::shared_ptr<DeviceProvider> installed_provider;

}  // namespace

std::shared_ptr<DeviceProvider> active_device_provider() {
  {
    std::lock_guard lock(provider_mutex);
    if (installed_provider) return installed_provider;
  }
  return platform_device_provider();
}

std::shared_ptr<DeviceProvider> install_device_provider(std::shared_ptr<DeviceProvider> provider) {
  std::lock_guard lock(provider_mutex);
  std::swap(installed_provider, provider);
  return provider;
}

std::shared_ptr<Device> obtain_device(DeviceProvider& provider) {
  auto device = provider.create_system_default_device();
  if (!device) fail(std::string(no_device_message));
  return device;
}

bool device_available() {
  // Asked once: the answer decides whether "metal" is listed, and a machine does not gain or
  // lose its GPU while the process runs.
  static const bool available = [] {
    return platform_device_provider()->create_system_default_device() != nullptr;
  }();
  return available;
}

}  // namespace vantrel::accel::metal
