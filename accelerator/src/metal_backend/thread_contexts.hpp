#pragma once

// Per-thread Metal state of the operations that keep their compiled kernels between calls.
// Each context starts empty on every thread, is filled by the first successful call of its
// operation there and is released when the thread ends. A failed fill leaves it empty, so the
// next call on that thread compiles again. No locks: a context never leaves its thread.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "buffer_slots.hpp"
#include "device.hpp"
#include "kernel_compiler.hpp"

namespace vantrel::accel::metal {

struct KernelContext {
  std::optional<MetalKernel> kernel;
};

struct SlotContext {
  explicit SlotContext(std::size_t slot_count) : slots(slot_count) {}
  std::optional<MetalKernelSet> kernels;
  BufferSlots slots;
};

inline constexpr std::size_t scalar_graph_slot_count = 6;
inline constexpr std::size_t scalar_graph_training_slot_count = 16;

struct ThreadContexts {
  KernelContext affine;
  KernelContext dense;
  KernelContext pair_scoring;
  SlotContext scalar_graph{scalar_graph_slot_count};
  SlotContext scalar_graph_training{scalar_graph_training_slot_count};
};

ThreadContexts& thread_contexts();

// Releases the calling thread's contexts as thread exit would; tests use it between cases.
void discard_thread_contexts();

// The context's kernel, compiled first when the context is empty.
const MetalKernel& filled(KernelContext& context, DeviceProvider& provider,
                          std::string_view source, std::string_view function_name,
                          const CompileTexts& texts);

// The context's kernels (one library), compiled first when the context is empty; a fresh fill
// starts with empty slots.
MetalKernelSet& filled(SlotContext& context, DeviceProvider& provider, std::string_view source,
                       std::span<const std::string_view> function_names,
                       const CompileTexts& texts);

}  // namespace vantrel::accel::metal
