#include "thread_contexts.hpp"

namespace vantrel::accel::metal {
namespace {

thread_local ThreadContexts contexts;

}  // namespace

ThreadContexts& thread_contexts() { return contexts; }

void discard_thread_contexts() { contexts = ThreadContexts{}; }

const MetalKernel& filled(KernelContext& context, DeviceProvider& provider,
                          std::string_view source, std::string_view function_name,
                          const CompileTexts& texts) {
  if (!context.kernel) context.kernel = compile_kernel(provider, source, function_name, texts);
  return *context.kernel;
}

MetalKernelSet& filled(SlotContext& context, DeviceProvider& provider, std::string_view source,
                       std::span<const std::string_view> function_names,
                       const CompileTexts& texts) {
  if (!context.kernels) {
    MetalKernelSet kernels = compile_kernel_set(provider, source, function_names, texts);
    context.slots = BufferSlots(context.slots.size());
    context.kernels = std::move(kernels);
  }
  return *context.kernels;
}

}  // namespace vantrel::accel::metal
