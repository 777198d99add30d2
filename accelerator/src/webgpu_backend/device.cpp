#if defined(VANTREL_HAVE_WGPU_NATIVE)

#include "device.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>
#include <thread>

#include "vantrel/accel/error.hpp"
#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::webgpu::detail {
namespace {

struct AdapterRequest {
  bool done = false;
  WGPUAdapter adapter = nullptr;
};

struct DeviceRequest {
  bool done = false;
  WGPUDevice device = nullptr;
};

void on_adapter(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView, void* userdata1,
                void*) {
  auto* request = static_cast<AdapterRequest*>(userdata1);
  request->adapter = status == WGPURequestAdapterStatus_Success ? adapter : nullptr;
  request->done = true;
}

void on_device(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView, void* userdata1,
               void*) {
  auto* request = static_cast<DeviceRequest*>(userdata1);
  request->device = status == WGPURequestDeviceStatus_Success ? device : nullptr;
  request->done = true;
}

void on_uncaptured_error(WGPUDevice const*, WGPUErrorType, WGPUStringView message, void* userdata1,
                         void*) {
  auto* shared = static_cast<SharedDevice*>(userdata1);
  {
    std::lock_guard lock(shared->message_mutex);
    shared->last_uncaptured_message = to_string(message);
  }
  shared->uncaptured_errors.fetch_add(1);
}

void on_device_lost(WGPUDevice const*, WGPUDeviceLostReason, WGPUStringView message, void* userdata1,
                    void*) {
  auto* shared = static_cast<SharedDevice*>(userdata1);
  {
    std::lock_guard lock(shared->message_mutex);
    shared->lost_message = to_string(message);
  }
  shared->lost.store(true);
}

DeviceKind kind_of(WGPUAdapterType type) {
  switch (type) {
    case WGPUAdapterType_DiscreteGPU:
      return DeviceKind::DiscreteGpu;
    case WGPUAdapterType_IntegratedGPU:
      return DeviceKind::IntegratedGpu;
    case WGPUAdapterType_CPU:
      return DeviceKind::Cpu;
    default:
      return DeviceKind::Unknown;  // virtual and other adapters are reported as unknown
  }
}

DeviceKind adapter_kind(const WgpuApi& api, WGPUAdapter adapter) {
  WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
  if (api.AdapterGetInfo(adapter, &info) != WGPUStatus_Success) return DeviceKind::Unknown;
  const DeviceKind kind = kind_of(info.adapterType);
  api.AdapterInfoFreeMembers(info);
  return kind;
}

// Drives an asynchronous request to completion on this thread, yielding between polls.
template <typename Request>
void wait_for(const WgpuApi& api, WGPUInstance instance, const Request& request) {
  while (!request.done) {
    api.InstanceProcessEvents(instance);
    if (!request.done) std::this_thread::yield();
  }
}

// Mesa's device-selection layer, loaded implicitly into every Vulkan instance, asks the Wayland
// and X servers which GPU drives the display; without a session runtime directory (a headless
// machine) that query prints "XDG_RUNTIME_DIR is invalid or not set" on standard error, which users
// read as a failure. Without a session there is no display whose GPU could be preferred, so the
// layer is switched off through its own environment switch, unless the user set that switch.
void quiet_headless_device_selection() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  struct stat status {};
  const bool has_session = runtime_dir != nullptr && runtime_dir[0] == '/' &&
                           ::stat(runtime_dir, &status) == 0 && S_ISDIR(status.st_mode);
  if (!has_session) ::setenv("NODEVICE_SELECT", "1", 0);
}

SharedDevice* create_shared_device() {
  const WgpuApi* api = wgpu_api();
  if (api == nullptr) return nullptr;

  quiet_headless_device_selection();
  WGPUInstance instance = api->CreateInstance(nullptr);
  if (instance == nullptr) return nullptr;

  WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
  options.powerPreference = WGPUPowerPreference_HighPerformance;
  options.forceFallbackAdapter = WGPU_FALSE;
  options.compatibleSurface = nullptr;
  AdapterRequest adapter_request;
  WGPURequestAdapterCallbackInfo adapter_callback = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
  adapter_callback.mode = WGPUCallbackMode_AllowProcessEvents;
  adapter_callback.callback = on_adapter;
  adapter_callback.userdata1 = &adapter_request;
  api->InstanceRequestAdapter(instance, &options, adapter_callback);
  wait_for(*api, instance, adapter_request);
  if (adapter_request.adapter == nullptr) {
    api->InstanceRelease(instance);
    return nullptr;
  }

  // The cell lives for the whole process; the callbacks below keep a pointer to it.
  auto* shared = new SharedDevice();
  shared->api = api;
  shared->kind = adapter_kind(*api, adapter_request.adapter);

  const WGPULimits required = webgpu_default_limits();
  WGPUDeviceDescriptor descriptor = WGPU_DEVICE_DESCRIPTOR_INIT;
  descriptor.requiredFeatureCount = 0;
  descriptor.requiredLimits = &required;
  descriptor.uncapturedErrorCallbackInfo.callback = on_uncaptured_error;
  descriptor.uncapturedErrorCallbackInfo.userdata1 = shared;
  descriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
  descriptor.deviceLostCallbackInfo.callback = on_device_lost;
  descriptor.deviceLostCallbackInfo.userdata1 = shared;
  DeviceRequest device_request;
  WGPURequestDeviceCallbackInfo device_callback = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
  device_callback.mode = WGPUCallbackMode_AllowProcessEvents;
  device_callback.callback = on_device;
  device_callback.userdata1 = &device_request;
  api->AdapterRequestDevice(adapter_request.adapter, &descriptor, device_callback);
  wait_for(*api, instance, device_request);
  api->AdapterRelease(adapter_request.adapter);
  api->InstanceRelease(instance);
  if (device_request.device == nullptr) {
    delete shared;
    return nullptr;
  }

  shared->device = device_request.device;
  shared->queue = api->DeviceGetQueue(shared->device);
  WGPULimits limits = WGPU_LIMITS_INIT;
  if (api->DeviceGetLimits(shared->device, &limits) == WGPUStatus_Success) {
    shared->limits = limits;
  } else {
    shared->limits = required;
  }
  return shared;
}

}  // namespace

std::string SharedDevice::uncaptured_message() const {
  std::lock_guard lock(message_mutex);
  return last_uncaptured_message;
}

WGPULimits webgpu_default_limits() {
  WGPULimits limits = WGPU_LIMITS_INIT;
  limits.maxTextureDimension1D = 8192;
  limits.maxTextureDimension2D = 8192;
  limits.maxTextureDimension3D = 2048;
  limits.maxTextureArrayLayers = 256;
  limits.maxBindGroups = 4;
  limits.maxBindGroupsPlusVertexBuffers = 24;
  limits.maxBindingsPerBindGroup = 1000;
  limits.maxDynamicUniformBuffersPerPipelineLayout = 8;
  limits.maxDynamicStorageBuffersPerPipelineLayout = 4;
  limits.maxSampledTexturesPerShaderStage = 16;
  limits.maxSamplersPerShaderStage = 16;
  limits.maxStorageBuffersPerShaderStage = 8;
  limits.maxStorageTexturesPerShaderStage = 4;
  limits.maxUniformBuffersPerShaderStage = 12;
  limits.maxUniformBufferBindingSize = 65536;
  limits.maxStorageBufferBindingSize = 134217728;
  limits.minUniformBufferOffsetAlignment = 256;
  limits.minStorageBufferOffsetAlignment = 256;
  limits.maxVertexBuffers = 8;
  limits.maxBufferSize = 268435456;
  limits.maxVertexAttributes = 16;
  limits.maxVertexBufferArrayStride = 2048;
  limits.maxInterStageShaderVariables = 16;
  limits.maxColorAttachments = 8;
  limits.maxColorAttachmentBytesPerSample = 32;
  limits.maxComputeWorkgroupStorageSize = 16384;
  limits.maxComputeInvocationsPerWorkgroup = 256;
  limits.maxComputeWorkgroupSizeX = 256;
  limits.maxComputeWorkgroupSizeY = 256;
  limits.maxComputeWorkgroupSizeZ = 64;
  limits.maxComputeWorkgroupsPerDimension = 65535;
  limits.maxImmediateSize = 0;
  return limits;
}

SharedDevice* shared_device() {
  // A function-local static: initialised once, concurrent first callers block until it is done.
  // create_shared_device() does not throw, so a failure is recorded (nullptr) and never retried.
  //
  // The device is set up on a thread of its own that ends right away. The driver stack leaves
  // per-thread state on the thread that creates the instance; on a worker of the task pool that
  // state would be torn down only when the pool's threads end at interpreter exit, after the
  // driver's own exit handlers have freed what it refers to, which corrupts the heap.
  static SharedDevice* const device = [] {
    SharedDevice* created = nullptr;
    try {
      std::thread([&created] { created = create_shared_device(); }).join();
    } catch (const std::system_error&) {
      created = create_shared_device();  // no thread to spare: set it up here
    }
    return created;
  }();
  return device;
}

SharedDevice& require_shared_device() {
  SharedDevice* device = shared_device();
  if (device == nullptr) throw AcceleratorError(device_unavailable_message);
  return *device;
}

}  // namespace vantrel::accel::webgpu::detail

namespace vantrel::accel::webgpu {

bool device_available() {
  static const bool available = detail::shared_device() != nullptr;
  return available;
}

DeviceKind device_kind() {
  const detail::SharedDevice* device = detail::shared_device();
  return device == nullptr ? DeviceKind::Unknown : device->kind;
}

}  // namespace vantrel::accel::webgpu

#endif  // VANTREL_HAVE_WGPU_NATIVE
