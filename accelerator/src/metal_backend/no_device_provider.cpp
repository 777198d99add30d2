// Builds without Metal: the platform has no device, so every Metal kernel reports that and the
// backend listing leaves "metal" out. Apple builds define the provider in apple/.
#if !defined(__APPLE__)

#include "device_provider.hpp"

namespace vantrel::accel::metal {
namespace {

class NoDeviceProvider final : public DeviceProvider {
 public:
  std::shared_ptr<Device> create_system_default_device() override { return nullptr; }
  void* autorelease_pool_push() override { return nullptr; }
  void autorelease_pool_pop(void*) override {}
};

}  // namespace

std::shared_ptr<DeviceProvider> platform_device_provider() {
  static const auto provider = std::make_shared<NoDeviceProvider>();
  return provider;
}

}  // namespace vantrel::accel::metal

#endif
