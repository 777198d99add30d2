#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device.hpp"

namespace vantrel::accel::metal {

// The failure texts of one kernel family: each prefix is followed by the detail (the compiler's
// or pipeline's description, or "Function '{}' does not exist"). An empty prefix reports the
// detail alone.
struct CompileTexts {
  std::string compile_prefix;
  std::string load_prefix;
  std::string pipeline_prefix;
};

// "failed to compile Metal kernel {name}: ...": the kernels compiled on every call.
CompileTexts named_kernel_texts(std::string_view function_name);
CompileTexts affine_texts();
CompileTexts dense_layer_texts();
CompileTexts pair_scoring_texts();
CompileTexts scalar_graph_texts();
CompileTexts scalar_graph_training_texts();
CompileTexts tanh_mlp_texts();
CompileTexts dispatch_check_texts();

// A compiled kernel: the holder keeps one reference to each of the three objects.
struct MetalKernel {
  std::shared_ptr<Device> device;
  std::shared_ptr<CommandQueue> queue;
  std::shared_ptr<Pipeline> pipeline;
};

// Several kernels of one library sharing a device and a queue; pipelines in the order named.
struct MetalKernelSet {
  std::shared_ptr<Device> device;
  std::shared_ptr<CommandQueue> queue;
  std::vector<std::shared_ptr<Pipeline>> pipelines;
};

// Obtains the default device, compiles `source`, creates one pipeline per name, then the queue.
// Throws AcceleratorError with the family's texts; whatever was created is released.
MetalKernelSet compile_kernel_set(DeviceProvider& provider, std::string_view source,
                                  std::span<const std::string_view> function_names,
                                  const CompileTexts& texts);

MetalKernel compile_kernel(DeviceProvider& provider, std::string_view source,
                           std::string_view function_name, const CompileTexts& texts);

// The per-call compilation of layer normalisation, AdamW and the CSR kernels.
MetalKernel compile_metal_kernel(DeviceProvider& provider, std::string_view source,
                                 std::string_view function_name);

}  // namespace vantrel::accel::metal
