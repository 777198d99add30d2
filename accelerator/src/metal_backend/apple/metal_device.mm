// The device interface on Apple systems: each call forwards to Metal. Built only for Apple
// targets, as Objective-C++ with automatic reference counting: every wrapper holds one strong
// reference to its Metal object and releases it when the wrapper goes.
#if defined(__APPLE__)

#import <Foundation/Foundation.h>
#import <Metal/Metal.h>

#include <memory>
#include <string>
#include <string_view>

#include "../device_provider.hpp"

// The object runtime's pool entry points (the functions behind @autoreleasepool), declared here
// because the pools are pushed and popped from plain C++ scopes.
extern "C" void* objc_autoreleasePoolPush(void);
extern "C" void objc_autoreleasePoolPop(void* pool);

namespace vantrel::accel::metal {
namespace {

std::string describe(NSError* error) {
  if (error == nil) return std::string();
  const char* text = [[error localizedDescription] UTF8String];
  return text != nullptr ? std::string(text) : std::string();
}

NSString* to_ns_string(std::string_view text) {
  return [[NSString alloc] initWithBytes:text.data()
                                  length:text.size()
                                encoding:NSUTF8StringEncoding];
}

// Shared storage with the default CPU cache mode: the host reads and writes `contents` directly.
constexpr MTLResourceOptions shared_storage =
    MTLResourceStorageModeShared | MTLResourceCPUCacheModeDefaultCache;

class AppleBuffer final : public Buffer {
 public:
  explicit AppleBuffer(id<MTLBuffer> buffer) : buffer_(buffer) {}
  void* contents() override { return [buffer_ contents]; }
  std::size_t length() const override { return static_cast<std::size_t>([buffer_ length]); }
  id<MTLBuffer> handle() const { return buffer_; }

 private:
  id<MTLBuffer> buffer_;
};

class AppleFunction final : public Function {
 public:
  explicit AppleFunction(id<MTLFunction> function) : function_(function) {}
  id<MTLFunction> handle() const { return function_; }

 private:
  id<MTLFunction> function_;
};

class AppleLibrary final : public Library {
 public:
  explicit AppleLibrary(id<MTLLibrary> library) : library_(library) {}

  std::shared_ptr<Function> new_function(std::string_view name) override {
    id<MTLFunction> function = [library_ newFunctionWithName:to_ns_string(name)];
    if (function == nil) return nullptr;
    return std::make_shared<AppleFunction>(function);
  }

 private:
  id<MTLLibrary> library_;
};

class ApplePipeline final : public Pipeline {
 public:
  explicit ApplePipeline(id<MTLComputePipelineState> state) : state_(state) {}
  std::size_t thread_execution_width() const override {
    return static_cast<std::size_t>([state_ threadExecutionWidth]);
  }
  id<MTLComputePipelineState> handle() const { return state_; }

 private:
  id<MTLComputePipelineState> state_;
};

MTLSize to_mtl_size(GridSize size) {
  return MTLSizeMake(static_cast<NSUInteger>(size.width), static_cast<NSUInteger>(size.height),
                     static_cast<NSUInteger>(size.depth));
}

class AppleEncoder final : public ComputeEncoder {
 public:
  explicit AppleEncoder(id<MTLComputeCommandEncoder> encoder) : encoder_(encoder) {}

  void set_pipeline(const Pipeline& pipeline) override {
    [encoder_ setComputePipelineState:static_cast<const ApplePipeline&>(pipeline).handle()];
  }

  void set_buffer(const Buffer& buffer, std::size_t offset, std::uint32_t index) override {
    [encoder_ setBuffer:static_cast<const AppleBuffer&>(buffer).handle()
                 offset:static_cast<NSUInteger>(offset)
                atIndex:static_cast<NSUInteger>(index)];
  }

  void dispatch_threads(GridSize grid, GridSize threadgroup) override {
    [encoder_ dispatchThreads:to_mtl_size(grid) threadsPerThreadgroup:to_mtl_size(threadgroup)];
  }

  void end_encoding() override { [encoder_ endEncoding]; }

 private:
  id<MTLComputeCommandEncoder> encoder_;
};

class AppleCommandBuffer final : public CommandBuffer {
 public:
  explicit AppleCommandBuffer(id<MTLCommandBuffer> commands) : commands_(commands) {}

  std::unique_ptr<ComputeEncoder> new_compute_encoder() override {
    id<MTLComputeCommandEncoder> encoder = [commands_ computeCommandEncoder];
    if (encoder == nil) return nullptr;
    return std::make_unique<AppleEncoder>(encoder);
  }

  void commit() override { [commands_ commit]; }
  void wait_until_completed() override { [commands_ waitUntilCompleted]; }

  CommandStatus status() const override {
    switch ([commands_ status]) {
      case MTLCommandBufferStatusNotEnqueued:
        return CommandStatus::NotEnqueued;
      case MTLCommandBufferStatusEnqueued:
        return CommandStatus::Enqueued;
      case MTLCommandBufferStatusCommitted:
        return CommandStatus::Committed;
      case MTLCommandBufferStatusScheduled:
        return CommandStatus::Scheduled;
      case MTLCommandBufferStatusCompleted:
        return CommandStatus::Completed;
      case MTLCommandBufferStatusError:
        return CommandStatus::Error;
    }
    return CommandStatus::Error;
  }

  std::string error_description() const override { return describe([commands_ error]); }

 private:
  id<MTLCommandBuffer> commands_;
};

class AppleQueue final : public CommandQueue {
 public:
  explicit AppleQueue(id<MTLCommandQueue> queue) : queue_(queue) {}

  std::unique_ptr<CommandBuffer> new_command_buffer() override {
    id<MTLCommandBuffer> commands = [queue_ commandBuffer];
    if (commands == nil) return nullptr;
    return std::make_unique<AppleCommandBuffer>(commands);
  }

 private:
  id<MTLCommandQueue> queue_;
};

class AppleDevice final : public Device {
 public:
  explicit AppleDevice(id<MTLDevice> device) : device_(device) {}

  Made<Library> new_library_with_source(std::string_view source) override {
    // Default options: the system's language version, fast math and no macros.
    MTLCompileOptions* options = [MTLCompileOptions new];
    NSError* error = nil;
    id<MTLLibrary> library = [device_ newLibraryWithSource:to_ns_string(source)
                                                   options:options
                                                     error:&error];
    Made<Library> made;
    if (library != nil) made.object = std::make_shared<AppleLibrary>(library);
    made.error = describe(error);
    return made;
  }

  Made<Pipeline> new_compute_pipeline(const Function& function) override {
    NSError* error = nil;
    id<MTLComputePipelineState> state = [device_
        newComputePipelineStateWithFunction:static_cast<const AppleFunction&>(function).handle()
                                      error:&error];
    Made<Pipeline> made;
    if (state != nil) {
      made.object = std::make_shared<ApplePipeline>(state);
    } else {
      made.error = describe(error);
    }
    return made;
  }

  std::shared_ptr<CommandQueue> new_command_queue() override {
    id<MTLCommandQueue> queue = [device_ newCommandQueue];
    if (queue == nil) return nullptr;
    return std::make_shared<AppleQueue>(queue);
  }

  std::shared_ptr<Buffer> new_buffer_with_bytes(const void* bytes, std::size_t length) override {
    id<MTLBuffer> buffer = [device_ newBufferWithBytes:bytes
                                                length:static_cast<NSUInteger>(length)
                                               options:shared_storage];
    if (buffer == nil) return nullptr;
    return std::make_shared<AppleBuffer>(buffer);
  }

  std::shared_ptr<Buffer> new_buffer_with_length(std::size_t length) override {
    id<MTLBuffer> buffer = [device_ newBufferWithLength:static_cast<NSUInteger>(length)
                                                options:shared_storage];
    if (buffer == nil) return nullptr;
    return std::make_shared<AppleBuffer>(buffer);
  }

 private:
  id<MTLDevice> device_;
};

class AppleProvider final : public DeviceProvider {
 public:
  std::shared_ptr<Device> create_system_default_device() override {
    id<MTLDevice> device = MTLCreateSystemDefaultDevice();
    if (device == nil) return nullptr;
    return std::make_shared<AppleDevice>(device);
  }

  void* autorelease_pool_push() override { return objc_autoreleasePoolPush(); }
  void autorelease_pool_pop(void* pool) override { objc_autoreleasePoolPop(pool); }
};

}  // namespace

std::shared_ptr<DeviceProvider> platform_device_provider() {
  static const auto provider = std::make_shared<AppleProvider>();
  return provider;
}

}  // namespace vantrel::accel::metal

#endif
