#include "kernel_compiler.hpp"

#include "device_provider.hpp"
#include "failure.hpp"

namespace vantrel::accel::metal {
namespace {

CompileTexts family_texts(std::string_view family) {
  const std::string name(family);
  return {"failed to compile Metal " + name + " kernel: ",
          "failed to load Metal " + name + " kernel: ",
          "failed to create Metal " + name + " pipeline: "};
}

}  // namespace

CompileTexts named_kernel_texts(std::string_view function_name) {
  const std::string name(function_name);
  return {"failed to compile Metal kernel " + name + ": ",
          "failed to load Metal kernel " + name + ": ",
          "failed to create Metal pipeline " + name + ": "};
}

CompileTexts affine_texts() { return family_texts("affine"); }
CompileTexts dense_layer_texts() { return family_texts("dense layer"); }
CompileTexts pair_scoring_texts() { return family_texts("pair scoring"); }
CompileTexts tanh_mlp_texts() { return family_texts("tanh-MLP training"); }

CompileTexts scalar_graph_texts() {
  return {"failed to compile Metal scalar-graph kernel: ", "", ""};
}

CompileTexts scalar_graph_training_texts() {
  return {"failed to compile Metal scalar-graph training kernels: ", "", ""};
}

CompileTexts dispatch_check_texts() {
  return {"failed to compile Metal kernel: ", "failed to load Metal kernel: ",
          "failed to create Metal pipeline: "};
}

MetalKernelSet compile_kernel_set(DeviceProvider& provider, std::string_view source,
                                  std::span<const std::string_view> function_names,
                                  const CompileTexts& texts) {
  // Everything below is reference-counted: an early throw releases what exists so far.
  MetalKernelSet set;
  set.device = obtain_device(provider);

  Made<Library> library = set.device->new_library_with_source(source);
  // A library that comes with an error text only carries warnings; it is used.
  if (!library.object) fail(texts.compile_prefix + library.error);

  for (std::string_view name : function_names) {
    std::shared_ptr<Function> function = library.object->new_function(name);
    if (!function) {
      fail(texts.load_prefix + "Function '" + std::string(name) + "' does not exist");
    }
    Made<Pipeline> pipeline = set.device->new_compute_pipeline(*function);
    if (!pipeline.object) fail(texts.pipeline_prefix + pipeline.error);
    set.pipelines.push_back(std::move(pipeline.object));
  }

  set.queue = set.device->new_command_queue();
  if (!set.queue) fail("failed to create a Metal command queue");
  return set;
}

MetalKernel compile_kernel(DeviceProvider& provider, std::string_view source,
                           std::string_view function_name, const CompileTexts& texts) {
  const std::string_view names[] = {function_name};
  MetalKernelSet set = compile_kernel_set(provider, source, names, texts);
  return {std::move(set.device), std::move(set.queue), std::move(set.pipelines.front())};
}

MetalKernel compile_metal_kernel(DeviceProvider& provider, std::string_view source,
                                 std::string_view function_name) {
  return compile_kernel(provider, source, function_name, named_kernel_texts(function_name));
}

}  // namespace vantrel::accel::metal
