#pragma once

// Running one compute kernel on the shared device: storage buffers in binding order, one
// pipeline per entry point built from WGSL, the kernel's stages dispatched in order, and the
// blocking read-back of the results.
//
// Every size is checked against the device limits before anything is created, and every call
// runs inside error scopes, so an oversized or invalid request becomes an AcceleratorError
// instead of an abort inside the WebGPU implementation.
//
// Loops inside one invocation are bounded: drivers end or kill invocations that run too long
// (software Vulkan ends every loop of an invocation once 65535 iterations have run in all,
// silently; hardware drivers have watchdogs). A kernel whose loops may run longer runs them in
// chunks of at most chunk_steps steps: a stage is dispatched once per chunk, each dispatch
// continuing where the previous one stopped. Every kernel is compiled with the helpers of
// chunked_loops.hpp that say which part of a loop the current dispatch takes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::accel::webgpu::detail {

// One storage buffer of a kernel, bound at its position in the binding list.
struct Binding {
  std::string label;
  bool read_only = true;
  std::uint64_t usage = 0;   // WGPUBufferUsage flags
  std::uint64_t size = 0;    // bytes
  const void* contents = nullptr;  // bytes uploaded before the dispatch (nullptr: none)
  std::uint64_t content_bytes = 0;
  bool zero_fill = false;    // upload content_bytes zeros instead of contents
};

// Buffers of kernels run through the generic runner: at least 4 bytes, outputs zero-filled and
// readable by a copy.
Binding generic_input(std::string label, std::span<const float> values);
Binding generic_input(std::string label, std::span<const std::uint32_t> values);
Binding generic_output(std::string label, std::size_t elements);
Binding generic_in_place(std::string label, std::span<const float> values);

// Buffers of kernels that build their pipeline with exact buffer sizes (never empty).
Binding exact_input(std::string label, std::span<const float> values);
Binding exact_input(std::string label, std::span<const std::uint32_t> values);
Binding exact_output(std::string label, std::size_t elements);

// A parameter block: packed 4-byte fields in the kernel's order.
Binding parameter_block(std::string label, std::span<const std::uint32_t> fields);

// Bit pattern of a float stored in a parameter block.
std::uint32_t float_field(float value);

// One stage of a kernel: its entry point dispatched `chunks` times over the same workgroups,
// dispatch k seeing chunk index k, each dispatch seeing the writes of those before.
struct Stage {
  std::string entry_point = "main";
  std::uint64_t workgroups_x = 1;
  std::uint64_t workgroups_y = 1;
  // A one-dimensional stage of 64-wide workgroups whose shader numbers its invocations as
  // gid.x + gid.y * num_workgroups.x * 64: more workgroups than one dimension holds are folded
  // into rows of the grid instead of being refused.
  bool foldable = false;
  std::uint64_t chunks = 1;
};

// A foldable stage of 64-wide workgroups covering `invocations`.
Stage spread_stage(std::uint64_t invocations, std::uint64_t chunks = 1, std::string entry_point = "main");
// A stage of one workgroup.
Stage single_stage(std::uint64_t chunks = 1, std::string entry_point = "main");

struct Launch {
  std::string module_label;   // shader module label
  std::string object_prefix;  // prefix of the layout, pipeline, bind group, encoder and pass labels
  bool suffixed_labels = false;  // false: every object carries module_label itself
  std::string_view wgsl;
  std::vector<Stage> stages;  // run in order
};

// ceil(count / per_group), on the full count.
std::uint64_t workgroups_for(std::uint64_t count, std::uint64_t per_group);

// A launch of one foldable stage of 64-wide workgroups covering `invocations`, every object
// labelled `label`.
Launch generic_launch(std::string label, std::string_view wgsl, std::uint64_t invocations);
// A launch of one single-workgroup stage, every object labelled `label`.
Launch single_invocation(std::string label, std::string_view wgsl);

// A size as a parameter-block field: its low 32 bits.
inline std::uint32_t u32(std::size_t value) { return static_cast<std::uint32_t>(value); }

// One result to read back after the last dispatch: the binding and how many f32 values.
struct ReadBack {
  std::size_t binding = 0;
  std::size_t elements = 0;
};

// Obtains the shared device (its unavailability is the caller's error), checks every size,
// creates and fills the buffers, runs the stages and returns the read-backs in order. Between
// groups of dispatches it waits for the device and answers a request to stop
// (accel::Interrupted); nothing is returned unless every read-back succeeded.
std::vector<std::vector<float>> run_kernel(const Launch& launch, std::span<const Binding> bindings,
                                           std::span<const ReadBack> read_backs);

// Largest element count of one f32/u32 array a single binding may hold on the shared device.
std::uint64_t max_binding_elements();
// Largest workgroup count per dispatch dimension on the shared device.
std::uint64_t max_workgroups_per_dimension();

}  // namespace vantrel::accel::webgpu::detail
