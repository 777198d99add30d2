#if defined(VANTREL_HAVE_WGPU_NATIVE)

#include "runner.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "chunked_loops.hpp"
#include "device.hpp"
#include "vantrel/accel/error.hpp"
#include "vantrel/accel/interrupt.hpp"

namespace vantrel::accel::webgpu::detail {
namespace {

constexpr std::uint64_t usage_storage = WGPUBufferUsage_Storage;
constexpr std::uint64_t usage_copy_dst = WGPUBufferUsage_CopyDst;
constexpr std::uint64_t usage_copy_src = WGPUBufferUsage_CopySrc;

// Releases a WebGPU handle when the call returns, whichever way it returns.
template <typename T>
class Owned {
 public:
  Owned() = default;
  Owned(T handle, void (*release)(T)) : handle_(handle), release_(release) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), release_(other.release_) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
      release_ = other.release_;
    }
    return *this;
  }
  ~Owned() { reset(); }
  T get() const { return handle_; }
  void reset() {
    if (handle_ != nullptr && release_ != nullptr) release_(handle_);
    handle_ = nullptr;
  }

 private:
  T handle_ = nullptr;
  void (*release_)(T) = nullptr;
};

WGPUStringView view(const std::string& text) { return WGPUStringView{text.data(), text.size()}; }

template <typename T>
Binding upload(std::string label, std::span<const T> values, std::uint64_t usage, bool at_least_4,
               bool read_only) {
  Binding binding;
  binding.label = std::move(label);
  binding.read_only = read_only;
  binding.usage = usage;
  const std::uint64_t bytes = 4ull * values.size();
  binding.size = at_least_4 ? std::max<std::uint64_t>(4, bytes) : bytes;
  if (!values.empty()) {
    binding.contents = values.data();
    binding.content_bytes = bytes;
  }
  return binding;
}

// Per-call references to the shared device and queue, released when the call returns.
struct CallContext {
  SharedDevice& shared;
  const WgpuApi& api;
  WGPUDevice device;
  WGPUQueue queue;

  explicit CallContext(SharedDevice& s) : shared(s), api(*s.api), device(s.device), queue(s.queue) {
    api.DeviceAddRef(device);
    api.QueueAddRef(queue);
  }
  ~CallContext() {
    api.QueueRelease(queue);
    api.DeviceRelease(device);
  }
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;
};

struct ScopeOutcome {
  bool done = false;
  WGPUErrorType type = WGPUErrorType_NoError;
  std::string message;
};

void on_scope_popped(WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message,
                     void* userdata1, void*) {
  auto* outcome = static_cast<ScopeOutcome*>(userdata1);
  if (status == WGPUPopErrorScopeStatus_Success) {
    outcome->type = type;
    outcome->message = to_string(message);
  } else {
    outcome->type = WGPUErrorType_Unknown;
    outcome->message = "the error scope could not be closed: " + to_string(message);
  }
  outcome->done = true;
}

// Pops one error scope; returns its error text, empty when the scope saw no error.
std::string pop_scope(const CallContext& call) {
  ScopeOutcome outcome;
  WGPUPopErrorScopeCallbackInfo info = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowSpontaneous;
  info.callback = on_scope_popped;
  info.userdata1 = &outcome;
  call.api.DevicePopErrorScope(call.device, info);
  while (!outcome.done) {
    call.api.DevicePoll(call.device, WGPU_FALSE, nullptr);
    if (!outcome.done) std::this_thread::yield();
  }
  if (outcome.type == WGPUErrorType_NoError) return {};
  return outcome.message.empty() ? std::string("unknown WebGPU error") : outcome.message;
}

// The two error scopes of one call. They are always popped, also when the call unwinds early, so
// the device's scope stack stays balanced for the next call.
class ErrorScopes {
 public:
  explicit ErrorScopes(const CallContext& call) : call_(call) {
    call_.api.DevicePushErrorScope(call_.device, WGPUErrorFilter_OutOfMemory);
    call_.api.DevicePushErrorScope(call_.device, WGPUErrorFilter_Validation);
  }
  ErrorScopes(const ErrorScopes&) = delete;
  ErrorScopes& operator=(const ErrorScopes&) = delete;
  ~ErrorScopes() {
    if (!open_) return;
    try {
      close();
    } catch (...) {
      // Already unwinding from another error; that one is what the caller sees.
    }
  }
  // The first error either scope saw; empty when there was none.
  std::string close() {
    open_ = false;
    std::string error = pop_scope(call_);
    std::string memory_error = pop_scope(call_);
    return error.empty() ? memory_error : error;
  }

 private:
  const CallContext& call_;
  bool open_ = true;
};

struct MapOutcome {
  std::atomic<bool> done{false};
  WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Success;
  std::string message;
};

void on_mapped(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void*) {
  auto* outcome = static_cast<MapOutcome*>(userdata1);
  outcome->status = status;
  outcome->message = to_string(message);
  outcome->done.store(true, std::memory_order_release);
}

// Maps one staging buffer whose copy was already submitted and returns its values.
std::vector<float> map_staging(const CallContext& call, WGPUBuffer staging, std::uint64_t bytes) {
  MapOutcome outcome;
  WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowSpontaneous;
  info.callback = on_mapped;
  info.userdata1 = &outcome;
  call.api.BufferMapAsync(staging, WGPUMapMode_Read, 0, static_cast<std::size_t>(bytes), info);
  // The answer arrives while the device processes its queue. Once the queue has drained the
  // answer must have come; if it still has not after many drained polls (a lost device), the
  // wait ends instead of spinning forever.
  int drained_polls = 0;
  while (!outcome.done.load(std::memory_order_acquire)) {
    const bool drained = call.api.DevicePoll(call.device, WGPU_TRUE, nullptr);
    if (outcome.done.load(std::memory_order_acquire)) break;
    if (drained && ++drained_polls > 10000) {
      throw AcceleratorError("WebGPU readback channel disconnected");
    }
    std::this_thread::yield();
  }
  if (outcome.status == WGPUMapAsyncStatus_CallbackCancelled) {
    throw AcceleratorError("WebGPU readback channel disconnected");
  }
  if (outcome.status != WGPUMapAsyncStatus_Success) {
    throw AcceleratorError("failed to map WebGPU readback buffer: " + outcome.message);
  }
  const void* mapped = call.api.BufferGetConstMappedRange(staging, 0, static_cast<std::size_t>(bytes));
  if (mapped == nullptr) {
    call.api.BufferUnmap(staging);
    throw AcceleratorError("failed to map WebGPU readback buffer: the mapped range is not accessible");
  }
  std::vector<float> values(static_cast<std::size_t>(bytes / 4));
  std::memcpy(values.data(), mapped, static_cast<std::size_t>(bytes));
  call.api.BufferUnmap(staging);
  return values;
}

void check_limits(const SharedDevice& shared, const Launch& launch, std::span<const Binding> bindings) {
  const std::uint64_t binding_limit =
      std::min<std::uint64_t>(shared.limits.maxStorageBufferBindingSize, shared.limits.maxBufferSize);
  for (const Binding& binding : bindings) {
    if (binding.size > binding_limit) {
      throw AcceleratorError("WebGPU kernel " + launch.module_label + " needs " +
                             std::to_string(binding.size) + " bytes for buffer " + binding.label +
                             ", above the device limit of " + std::to_string(binding_limit) +
                             " bytes per storage binding");
    }
  }
  const std::uint64_t groups_limit = shared.limits.maxComputeWorkgroupsPerDimension;
  for (const Stage& stage : launch.stages) {
    const std::pair<const char*, std::uint64_t> dims[] = {{"x", stage.workgroups_x}, {"y", stage.workgroups_y}};
    for (const auto& [axis, count] : dims) {
      if (count > groups_limit) {
        throw AcceleratorError("WebGPU kernel " + launch.module_label + " needs " + std::to_string(count) +
                               " workgroups along " + axis + ", above the device limit of " +
                               std::to_string(groups_limit) + " per dimension");
      }
    }
  }
}

std::string object_label(const Launch& launch, const char* suffix) {
  return launch.suffixed_labels ? launch.object_prefix + suffix : launch.module_label;
}

// Runs `record` between the opening and the closing of the call's error scopes and returns the
// first error seen there, also one that escaped the scopes. The scope lock is held throughout.
template <typename Record>
std::string scoped(const CallContext& call, Record&& record) {
  std::lock_guard scope_lock(call.shared.scope_mutex);
  const std::uint64_t uncaptured_before = call.shared.uncaptured_errors.load();
  ErrorScopes scopes(call);
  std::string error = record();
  std::string scope_error = scopes.close();
  if (!scope_error.empty()) return scope_error;
  if (!error.empty()) return error;
  if (call.shared.uncaptured_errors.load() != uncaptured_before) return call.shared.uncaptured_message();
  return {};
}

void throw_if_lost(const SharedDevice& shared) {
  if (!shared.lost.load()) return;
  std::lock_guard lock(shared.message_mutex);
  throw AcceleratorError("the shared WebGPU device was lost: " + shared.lost_message);
}

// Waits until the device has run everything submitted to it.
void wait_for_device(const CallContext& call) {
  call.api.DevicePoll(call.device, WGPU_TRUE, nullptr);
  throw_if_lost(call.shared);
}

// Bytes of one dispatch's chunk record: its index, padded to the 16 bytes of a uniform binding.
constexpr std::uint64_t chunk_record_bytes = 16;
// Dispatches recorded into one command buffer at most; between command buffers the call waits for
// the device and looks for a request to stop. A group starts small and grows while the device
// finishes it quickly, so that long runs of cheap dispatches pay few waits and a request to stop
// is answered within a fraction of a second.
constexpr std::uint64_t max_group_dispatches = 1024;
constexpr std::uint64_t first_group_dispatches = 16;
constexpr auto quick_group = std::chrono::milliseconds(50);
constexpr auto slow_group = std::chrono::milliseconds(400);

// The position of the next dispatch: its stage and its index there.
struct DispatchCursor {
  std::size_t stage = 0;
  std::uint64_t index = 0;
};

// The first stage at or after `cursor.stage` that still has dispatches to make.
void skip_finished_stages(const std::vector<Stage>& stages, DispatchCursor& cursor) {
  while (cursor.stage < stages.size() && cursor.index >= stages[cursor.stage].chunks) {
    ++cursor.stage;
    cursor.index = 0;
  }
}

}  // namespace

Binding generic_input(std::string label, std::span<const float> values) {
  return upload(std::move(label), values, usage_storage | usage_copy_dst, true, true);
}
Binding generic_input(std::string label, std::span<const std::uint32_t> values) {
  return upload(std::move(label), values, usage_storage | usage_copy_dst, true, true);
}
Binding generic_output(std::string label, std::size_t elements) {
  Binding binding;
  binding.label = std::move(label);
  binding.read_only = false;
  binding.usage = usage_storage | usage_copy_dst | usage_copy_src;
  binding.size = std::max<std::uint64_t>(4, 4ull * elements);
  binding.content_bytes = 4ull * elements;
  binding.zero_fill = elements > 0;
  return binding;
}
Binding generic_in_place(std::string label, std::span<const float> values) {
  return upload(std::move(label), values, usage_storage | usage_copy_dst | usage_copy_src, true, false);
}
Binding exact_input(std::string label, std::span<const float> values) {
  return upload(std::move(label), values, usage_storage | usage_copy_dst, false, true);
}
Binding exact_input(std::string label, std::span<const std::uint32_t> values) {
  return upload(std::move(label), values, usage_storage | usage_copy_dst, false, true);
}
Binding exact_output(std::string label, std::size_t elements) {
  Binding binding;
  binding.label = std::move(label);
  binding.read_only = false;
  binding.usage = usage_storage | usage_copy_src;
  binding.size = 4ull * elements;
  return binding;
}
Binding parameter_block(std::string label, std::span<const std::uint32_t> fields) {
  return upload(std::move(label), fields, usage_storage | usage_copy_dst, false, true);
}

std::uint32_t float_field(float value) { return std::bit_cast<std::uint32_t>(value); }

std::uint64_t workgroups_for(std::uint64_t count, std::uint64_t per_group) {
  return count / per_group + (count % per_group != 0 ? 1 : 0);
}

Stage spread_stage(std::uint64_t invocations, std::uint64_t chunks, std::string entry_point) {
  Stage stage;
  stage.entry_point = std::move(entry_point);
  stage.workgroups_x = workgroups_for(invocations, 64);
  stage.foldable = true;
  stage.chunks = chunks;
  return stage;
}

Stage single_stage(std::uint64_t chunks, std::string entry_point) {
  Stage stage;
  stage.entry_point = std::move(entry_point);
  stage.chunks = chunks;
  return stage;
}

Launch generic_launch(std::string label, std::string_view wgsl, std::uint64_t invocations) {
  Launch launch;
  launch.module_label = std::move(label);
  launch.wgsl = wgsl;
  launch.stages.push_back(spread_stage(invocations));
  return launch;
}

Launch single_invocation(std::string label, std::string_view wgsl) {
  Launch launch;
  launch.module_label = std::move(label);
  launch.wgsl = wgsl;
  launch.stages.push_back(single_stage());
  return launch;
}

std::uint64_t max_binding_elements() {
  const SharedDevice& shared = require_shared_device();
  return std::min<std::uint64_t>(shared.limits.maxStorageBufferBindingSize, shared.limits.maxBufferSize) / 4;
}

std::uint64_t max_workgroups_per_dimension() {
  return require_shared_device().limits.maxComputeWorkgroupsPerDimension;
}

std::vector<std::vector<float>> run_kernel(const Launch& requested, std::span<const Binding> bindings,
                                           std::span<const ReadBack> read_backs) {
  Launch launch = requested;
  SharedDevice& shared = require_shared_device();
  throw_if_lost(shared);
  const std::uint64_t groups_limit = shared.limits.maxComputeWorkgroupsPerDimension;
  if (launch.stages.empty()) launch.stages.push_back(single_stage());
  std::uint64_t total_dispatches = 0;
  for (Stage& stage : launch.stages) {
    stage.workgroups_x = std::max<std::uint64_t>(stage.workgroups_x, 1);
    stage.workgroups_y = std::max<std::uint64_t>(stage.workgroups_y, 1);
    if (stage.foldable && stage.workgroups_x > groups_limit && stage.workgroups_y == 1) {
      stage.workgroups_y = workgroups_for(stage.workgroups_x, groups_limit);
      stage.workgroups_x = groups_limit;
    }
    total_dispatches += stage.chunks;
  }
  check_limits(shared, launch, bindings);

  CallContext call(shared);
  const WgpuApi& api = call.api;
  const std::uint64_t record_stride =
      std::max<std::uint64_t>(chunk_record_bytes, shared.limits.minUniformBufferOffsetAlignment);
  const std::uint64_t record_capacity = std::clamp<std::uint64_t>(total_dispatches, 1, max_group_dispatches);
  const std::string source = std::string(chunked_loops_wgsl()) + std::string(launch.wgsl);

  std::vector<Owned<WGPUBuffer>> buffers;
  Owned<WGPUBuffer> records;
  std::vector<Owned<WGPUBuffer>> staging(read_backs.size());
  Owned<WGPUShaderModule> module;
  Owned<WGPUBindGroupLayout> group_layout;
  Owned<WGPUBindGroupLayout> chunk_layout;
  Owned<WGPUPipelineLayout> pipeline_layout;
  std::vector<Owned<WGPUComputePipeline>> pipelines;
  std::vector<std::size_t> stage_pipeline(launch.stages.size());
  Owned<WGPUBindGroup> bind_group;
  Owned<WGPUBindGroup> chunk_group;

  // Buffers, pipelines and bind groups, checked before anything is submitted: the implementation
  // treats a failed submission as fatal.
  std::string error = scoped(call, [&]() -> std::string {
    buffers.reserve(bindings.size());
    std::vector<float> zeros;
    for (const Binding& binding : bindings) {
      WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
      descriptor.label = view(binding.label);
      descriptor.usage = binding.usage;
      descriptor.size = binding.size;
      descriptor.mappedAtCreation = WGPU_FALSE;
      buffers.emplace_back(api.DeviceCreateBuffer(call.device, &descriptor), api.BufferRelease);
      if (buffers.back().get() == nullptr) continue;  // reported through the error scope
      if (binding.zero_fill) {
        zeros.assign(static_cast<std::size_t>(binding.content_bytes / 4), 0.0f);
        api.QueueWriteBuffer(call.queue, buffers.back().get(), 0, zeros.data(),
                             static_cast<std::size_t>(binding.content_bytes));
      } else if (binding.contents != nullptr && binding.content_bytes > 0) {
        api.QueueWriteBuffer(call.queue, buffers.back().get(), 0, binding.contents,
                             static_cast<std::size_t>(binding.content_bytes));
      }
    }
    const std::string records_label = "webgpu-chunks";
    WGPUBufferDescriptor records_descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
    records_descriptor.label = view(records_label);
    records_descriptor.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
    records_descriptor.size = record_capacity * record_stride;
    records_descriptor.mappedAtCreation = WGPU_FALSE;
    records = Owned<WGPUBuffer>(api.DeviceCreateBuffer(call.device, &records_descriptor), api.BufferRelease);
    const bool buffers_created =
        records.get() != nullptr &&
        std::all_of(buffers.begin(), buffers.end(), [](const auto& b) { return b.get() != nullptr; });
    if (!buffers_created) return "a storage buffer could not be created";

    WGPUShaderSourceWGSL wgsl_source = WGPU_SHADER_SOURCE_WGSL_INIT;
    wgsl_source.code = view(source);
    WGPUShaderModuleDescriptor module_descriptor = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
    module_descriptor.nextInChain = &wgsl_source.chain;
    module_descriptor.label = view(launch.module_label);
    module = Owned<WGPUShaderModule>(api.DeviceCreateShaderModule(call.device, &module_descriptor),
                                     api.ShaderModuleRelease);

    std::vector<WGPUBindGroupLayoutEntry> layout_entries(bindings.size());
    std::vector<WGPUBindGroupEntry> group_entries(bindings.size());
    for (std::size_t i = 0; i < bindings.size(); ++i) {
      WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
      entry.binding = static_cast<std::uint32_t>(i);
      entry.visibility = WGPUShaderStage_Compute;
      entry.buffer.type = bindings[i].read_only ? WGPUBufferBindingType_ReadOnlyStorage
                                                : WGPUBufferBindingType_Storage;
      entry.buffer.hasDynamicOffset = WGPU_FALSE;
      entry.buffer.minBindingSize = 0;
      layout_entries[i] = entry;
      WGPUBindGroupEntry group_entry = WGPU_BIND_GROUP_ENTRY_INIT;
      group_entry.binding = static_cast<std::uint32_t>(i);
      group_entry.buffer = buffers[i].get();
      group_entry.offset = 0;
      group_entry.size = bindings[i].size;
      group_entries[i] = group_entry;
    }
    const std::string layout_label = object_label(launch, "-layout");
    WGPUBindGroupLayoutDescriptor layout_descriptor = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
    layout_descriptor.label = view(layout_label);
    layout_descriptor.entryCount = layout_entries.size();
    layout_descriptor.entries = layout_entries.data();
    group_layout = Owned<WGPUBindGroupLayout>(api.DeviceCreateBindGroupLayout(call.device, &layout_descriptor),
                                              api.BindGroupLayoutRelease);

    WGPUBindGroupLayoutEntry chunk_entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
    chunk_entry.binding = 0;
    chunk_entry.visibility = WGPUShaderStage_Compute;
    chunk_entry.buffer.type = WGPUBufferBindingType_Uniform;
    chunk_entry.buffer.hasDynamicOffset = WGPU_TRUE;
    chunk_entry.buffer.minBindingSize = chunk_record_bytes;
    const std::string chunk_layout_label = object_label(launch, "-chunk-layout");
    WGPUBindGroupLayoutDescriptor chunk_layout_descriptor = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
    chunk_layout_descriptor.label = view(chunk_layout_label);
    chunk_layout_descriptor.entryCount = 1;
    chunk_layout_descriptor.entries = &chunk_entry;
    chunk_layout = Owned<WGPUBindGroupLayout>(
        api.DeviceCreateBindGroupLayout(call.device, &chunk_layout_descriptor), api.BindGroupLayoutRelease);

    const std::string pipeline_layout_label = object_label(launch, "-pipeline-layout");
    WGPUBindGroupLayout layouts[] = {group_layout.get(), chunk_layout.get()};
    WGPUPipelineLayoutDescriptor pipeline_layout_descriptor = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
    pipeline_layout_descriptor.label = view(pipeline_layout_label);
    pipeline_layout_descriptor.bindGroupLayoutCount = 2;
    pipeline_layout_descriptor.bindGroupLayouts = layouts;
    pipeline_layout_descriptor.immediateSize = 0;
    pipeline_layout = Owned<WGPUPipelineLayout>(
        api.DeviceCreatePipelineLayout(call.device, &pipeline_layout_descriptor), api.PipelineLayoutRelease);

    // One pipeline per entry point, shared by the stages that name it.
    const std::string pipeline_label = object_label(launch, "-pipeline");
    std::map<std::string, std::size_t> by_entry;
    for (std::size_t s = 0; s < launch.stages.size(); ++s) {
      const std::string& entry_point = launch.stages[s].entry_point;
      const auto found = by_entry.find(entry_point);
      if (found != by_entry.end()) {
        stage_pipeline[s] = found->second;
        continue;
      }
      WGPUComputePipelineDescriptor pipeline_descriptor = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
      pipeline_descriptor.label = view(pipeline_label);
      pipeline_descriptor.layout = pipeline_layout.get();
      pipeline_descriptor.compute.module = module.get();
      pipeline_descriptor.compute.entryPoint = view(entry_point);
      pipelines.emplace_back(api.DeviceCreateComputePipeline(call.device, &pipeline_descriptor),
                             api.ComputePipelineRelease);
      stage_pipeline[s] = by_entry[entry_point] = pipelines.size() - 1;
    }

    const std::string group_label = object_label(launch, "-bind-group");
    WGPUBindGroupDescriptor group_descriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    group_descriptor.label = view(group_label);
    group_descriptor.layout = group_layout.get();
    group_descriptor.entryCount = group_entries.size();
    group_descriptor.entries = group_entries.data();
    bind_group = Owned<WGPUBindGroup>(api.DeviceCreateBindGroup(call.device, &group_descriptor),
                                      api.BindGroupRelease);

    WGPUBindGroupEntry chunk_group_entry = WGPU_BIND_GROUP_ENTRY_INIT;
    chunk_group_entry.binding = 0;
    chunk_group_entry.buffer = records.get();
    chunk_group_entry.offset = 0;
    chunk_group_entry.size = chunk_record_bytes;
    const std::string chunk_group_label = object_label(launch, "-chunk-bind-group");
    WGPUBindGroupDescriptor chunk_group_descriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    chunk_group_descriptor.label = view(chunk_group_label);
    chunk_group_descriptor.layout = chunk_layout.get();
    chunk_group_descriptor.entryCount = 1;
    chunk_group_descriptor.entries = &chunk_group_entry;
    chunk_group = Owned<WGPUBindGroup>(api.DeviceCreateBindGroup(call.device, &chunk_group_descriptor),
                                       api.BindGroupRelease);

    for (std::size_t r = 0; r < read_backs.size(); ++r) {
      const std::uint64_t bytes = 4ull * read_backs[r].elements;
      if (bytes == 0) continue;
      const std::string staging_label = "webgpu-readback";
      WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
      descriptor.label = view(staging_label);
      descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
      descriptor.size = bytes;
      descriptor.mappedAtCreation = WGPU_FALSE;
      staging[r] = Owned<WGPUBuffer>(api.DeviceCreateBuffer(call.device, &descriptor), api.BufferRelease);
      if (staging[r].get() == nullptr) return "the read-back buffer could not be created";
    }
    return {};
  });
  if (!error.empty()) throw AcceleratorError("WebGPU kernel " + launch.module_label + " failed: " + error);

  // The dispatches, in groups of one command buffer each; the copies into the staging buffers
  // follow the last group's pass.
  std::vector<std::uint8_t> record_bytes(static_cast<std::size_t>(record_capacity * record_stride), 0);
  DispatchCursor cursor;
  std::uint64_t remaining = total_dispatches;
  std::uint64_t group_size = first_group_dispatches;
  do {
    const std::uint64_t count = std::min({remaining, group_size, record_capacity});
    const bool last_group = count == remaining;
    const auto started = std::chrono::steady_clock::now();
    Owned<WGPUCommandBuffer> commands;
    error = scoped(call, [&]() -> std::string {
      const std::string encoder_label = object_label(launch, "-encoder");
      WGPUCommandEncoderDescriptor encoder_descriptor = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
      encoder_descriptor.label = view(encoder_label);
      Owned<WGPUCommandEncoder> encoder(api.DeviceCreateCommandEncoder(call.device, &encoder_descriptor),
                                        api.CommandEncoderRelease);
      const std::string pass_label = object_label(launch, "-pass");
      WGPUComputePassDescriptor pass_descriptor = WGPU_COMPUTE_PASS_DESCRIPTOR_INIT;
      pass_descriptor.label = view(pass_label);
      pass_descriptor.timestampWrites = nullptr;
      if (count > 0) {
        Owned<WGPUComputePassEncoder> pass(api.CommandEncoderBeginComputePass(encoder.get(), &pass_descriptor),
                                           api.ComputePassEncoderRelease);
        api.ComputePassEncoderSetBindGroup(pass.get(), 0, bind_group.get(), 0, nullptr);
        std::size_t bound_pipeline = pipelines.size();
        for (std::uint64_t j = 0; j < count; ++j) {
          skip_finished_stages(launch.stages, cursor);
          const Stage& stage = launch.stages[cursor.stage];
          const std::size_t pipeline = stage_pipeline[cursor.stage];
          if (pipeline != bound_pipeline) {
            api.ComputePassEncoderSetPipeline(pass.get(), pipelines[pipeline].get());
            bound_pipeline = pipeline;
          }
          // Each dispatch reads its index from its own record; the index is cut to 32 bits, which
          // only kernels that keep their own cursor (and ignore it) ever exceed.
          const std::uint32_t index = static_cast<std::uint32_t>(cursor.index++);
          std::memcpy(record_bytes.data() + j * record_stride, &index, sizeof index);
          const std::uint32_t offset = static_cast<std::uint32_t>(j * record_stride);
          api.ComputePassEncoderSetBindGroup(pass.get(), 1, chunk_group.get(), 1, &offset);
          api.ComputePassEncoderDispatchWorkgroups(pass.get(), static_cast<std::uint32_t>(stage.workgroups_x),
                                                   static_cast<std::uint32_t>(stage.workgroups_y), 1);
        }
        api.ComputePassEncoderEnd(pass.get());
        // Written before the submission below, so the group's dispatches see their records.
        api.QueueWriteBuffer(call.queue, records.get(), 0, record_bytes.data(),
                             static_cast<std::size_t>(count * record_stride));
      }
      if (last_group) {
        for (std::size_t r = 0; r < read_backs.size(); ++r) {
          const std::uint64_t bytes = 4ull * read_backs[r].elements;
          if (bytes == 0) continue;
          api.CommandEncoderCopyBufferToBuffer(encoder.get(), buffers[read_backs[r].binding].get(), 0,
                                               staging[r].get(), 0, bytes);
        }
      }
      commands = Owned<WGPUCommandBuffer>(api.CommandEncoderFinish(encoder.get(), nullptr),
                                          api.CommandBufferRelease);
      if (commands.get() == nullptr) return "a command buffer could not be recorded";
      return {};
    });
    if (!error.empty()) throw AcceleratorError("WebGPU kernel " + launch.module_label + " failed: " + error);
    WGPUCommandBuffer submitted[] = {commands.get()};
    api.QueueSubmit(call.queue, 1, submitted);
    remaining -= count;
    if (remaining > 0) {
      wait_for_device(call);
      check_interrupt();
      const auto elapsed = std::chrono::steady_clock::now() - started;
      if (elapsed < quick_group) group_size = std::min(group_size * 2, max_group_dispatches);
      if (elapsed > slow_group) group_size = std::max<std::uint64_t>(group_size / 2, 1);
    }
  } while (remaining > 0);

  std::vector<std::vector<float>> results;
  results.reserve(read_backs.size());
  for (std::size_t r = 0; r < read_backs.size(); ++r) {
    const std::uint64_t bytes = 4ull * read_backs[r].elements;
    if (bytes == 0) {
      results.emplace_back();
      continue;
    }
    results.push_back(map_staging(call, staging[r].get(), bytes));
  }
  return results;
}

}  // namespace vantrel::accel::webgpu::detail

#endif  // VANTREL_HAVE_WGPU_NATIVE
