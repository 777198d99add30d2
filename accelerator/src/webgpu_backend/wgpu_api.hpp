#pragma once

// The subset of the webgpu.h C API this backend uses, resolved at run time from wgpu-native's
// shared library. Nothing links against the library: without it the module still loads and
// WebGPU is simply unavailable.

#include <string>

#include "webgpu.h"
#include "wgpu.h"

#define VANTREL_WGPU_FUNCTIONS(X)       \
  X(CreateInstance)                     \
  X(InstanceRequestAdapter)             \
  X(InstanceProcessEvents)              \
  X(InstanceRelease)                    \
  X(AdapterRequestDevice)               \
  X(AdapterGetInfo)                     \
  X(AdapterInfoFreeMembers)             \
  X(AdapterRelease)                     \
  X(DeviceGetQueue)                     \
  X(DeviceGetLimits)                    \
  X(DeviceAddRef)                       \
  X(DeviceRelease)                      \
  X(DevicePushErrorScope)               \
  X(DevicePopErrorScope)                \
  X(DevicePoll)                         \
  X(QueueAddRef)                        \
  X(QueueRelease)                       \
  X(QueueWriteBuffer)                   \
  X(QueueSubmit)                        \
  X(DeviceCreateBuffer)                 \
  X(BufferRelease)                      \
  X(BufferMapAsync)                     \
  X(BufferGetConstMappedRange)          \
  X(BufferUnmap)                        \
  X(DeviceCreateShaderModule)           \
  X(ShaderModuleRelease)                \
  X(DeviceCreateBindGroupLayout)        \
  X(BindGroupLayoutRelease)             \
  X(DeviceCreatePipelineLayout)         \
  X(PipelineLayoutRelease)              \
  X(DeviceCreateComputePipeline)        \
  X(ComputePipelineRelease)             \
  X(DeviceCreateBindGroup)              \
  X(BindGroupRelease)                   \
  X(DeviceCreateCommandEncoder)         \
  X(CommandEncoderRelease)              \
  X(CommandEncoderBeginComputePass)     \
  X(CommandEncoderCopyBufferToBuffer)   \
  X(CommandEncoderFinish)               \
  X(CommandBufferRelease)               \
  X(ComputePassEncoderSetPipeline)      \
  X(ComputePassEncoderSetBindGroup)     \
  X(ComputePassEncoderDispatchWorkgroups) \
  X(ComputePassEncoderEnd)              \
  X(ComputePassEncoderRelease)

namespace vantrel::accel::webgpu::detail {

struct WgpuApi {
#define VANTREL_WGPU_MEMBER(name) decltype(&::wgpu##name) name = nullptr;
  VANTREL_WGPU_FUNCTIONS(VANTREL_WGPU_MEMBER)
#undef VANTREL_WGPU_MEMBER
};

// The resolved API, or nullptr when no usable wgpu-native library was found. The library is
// looked up once per process and never unloaded.
const WgpuApi* wgpu_api();

// Where the library is looked for, first match wins: the file named by VANTREL_WGPU_LIBRARY;
// the wgpu package next to the package holding this code (site-packages/vantrel/_native*.so ->
// site-packages/wgpu/resources/libwgpu_native-release.so). Empty when neither exists.
std::string locate_wgpu_library();

}  // namespace vantrel::accel::webgpu::detail
