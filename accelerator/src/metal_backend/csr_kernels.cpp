// CSR diffusion and row softmax with their backward passes. These keep nothing between calls:
// every launch compiles its kernel, creates its buffers and releases all of it.
#include <vector>

#include "command_runner.hpp"
#include "device_provider.hpp"
#include "host_layout.hpp"
#include "kernel_sources.hpp"
#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::metal {
namespace {

std::vector<float> diffuse(DeviceProvider& provider, std::span<const std::uint32_t> indptr,
                           std::span<const std::uint32_t> indices, std::span<const float> weights,
                           std::size_t channels, std::span<const float> values) {
  const std::size_t nodes = indptr.size() - 1;
  MetalKernel kernel = compile_metal_kernel(provider, sources::csr_diffusion(), "csr_diffusion_f32");
  Device& device = *kernel.device;
  auto indptr_buffer = input_buffer(device, indptr);
  auto indices_buffer = input_buffer(device, indices);
  auto weights_buffer = input_buffer(device, weights);
  auto values_buffer = input_buffer(device, values);
  auto output = output_buffer(device, values.size_bytes());
  auto nodes_buffer = count_buffer(device, nodes);
  auto channels_buffer = count_buffer(device, channels);
  run_metal_kernel(kernel,
                   {{indptr_buffer.get()}, {indices_buffer.get()}, {weights_buffer.get()},
                    {values_buffer.get()}, {output.get()}, {nodes_buffer.get()},
                    {channels_buffer.get()}},
                   values.size());
  return read_floats(*output, values.size());
}

}  // namespace

std::vector<float> csr_diffusion(std::span<const std::uint32_t> indptr,
                                 std::span<const std::uint32_t> indices,
                                 std::span<const float> weights, std::size_t channels,
                                 std::span<const float> values) {
  auto provider = active_device_provider();
  AutoreleasePool pool(provider);
  return diffuse(*provider, indptr, indices, weights, channels, values);
}

CsrDiffusionGradients csr_diffusion_backward(std::span<const std::uint32_t> indptr,
                                             std::span<const std::uint32_t> indices,
                                             std::span<const float> weights, std::size_t channels,
                                             std::span<const float> values,
                                             std::span<const float> output_gradient) {
  auto provider = active_device_provider();
  AutoreleasePool pool(provider);
  const std::size_t nodes = indptr.size() - 1;
  const std::size_t batches = values.size() / (nodes * channels);
  const std::vector<std::uint32_t> edge_rows = csr_edge_rows(indptr);
  const CsrGraph transposed = transpose_csr(indptr, indices, weights);

  // Each value gradient gathers its outgoing edges: a diffusion over the transposed graph.
  CsrDiffusionGradients gradients;
  gradients.value_gradient =
      diffuse(*provider, transposed.indptr, transposed.indices, transposed.weights, channels,
              output_gradient);

  MetalKernel kernel =
      compile_metal_kernel(*provider, sources::csr_edge_gradients(), "csr_edge_grad_f32");
  Device& device = *kernel.device;
  const std::size_t edges = indices.size();
  auto rows_buffer = input_buffer(device, std::span<const std::uint32_t>(edge_rows));
  auto indices_buffer = input_buffer(device, indices);
  auto values_buffer = input_buffer(device, values);
  auto gradient_buffer = input_buffer(device, output_gradient);
  auto edge_grad = output_buffer(device, edges * sizeof(float));
  auto nodes_buffer = count_buffer(device, nodes);
  auto channels_buffer = count_buffer(device, channels);
  auto batches_buffer = count_buffer(device, batches);
  run_metal_kernel(kernel,
                   {{rows_buffer.get()}, {indices_buffer.get()}, {values_buffer.get()},
                    {gradient_buffer.get()}, {edge_grad.get()}, {nodes_buffer.get()},
                    {channels_buffer.get()}, {batches_buffer.get()}},
                   edges);
  gradients.weight_gradient = read_floats(*edge_grad, edges);
  return gradients;
}

std::vector<float> csr_row_softmax(std::span<const std::uint32_t> indptr,
                                   std::span<const float> logits) {
  auto provider = active_device_provider();
  AutoreleasePool pool(provider);
  MetalKernel kernel = compile_metal_kernel(*provider, sources::csr_softmax(), "csr_softmax");
  Device& device = *kernel.device;
  auto indptr_buffer = input_buffer(device, indptr);
  auto logits_buffer = input_buffer(device, logits);
  auto output = output_buffer(device, logits.size_bytes());
  run_metal_kernel(kernel, {{indptr_buffer.get()}, {logits_buffer.get()}, {output.get()}},
                   indptr.size() - 1);
  return read_floats(*output, logits.size());
}

std::vector<float> csr_row_softmax_backward(std::span<const std::uint32_t> indptr,
                                            std::span<const float> probabilities,
                                            std::span<const float> output_gradient) {
  auto provider = active_device_provider();
  AutoreleasePool pool(provider);
  MetalKernel kernel =
      compile_metal_kernel(*provider, sources::csr_softmax_backward(), "csr_softmax_backward");
  Device& device = *kernel.device;
  auto indptr_buffer = input_buffer(device, indptr);
  auto weights_buffer = input_buffer(device, probabilities);
  auto gradient_buffer = input_buffer(device, output_gradient);
  auto output = output_buffer(device, probabilities.size_bytes());
  run_metal_kernel(kernel,
                   {{indptr_buffer.get()}, {weights_buffer.get()}, {gradient_buffer.get()},
                    {output.get()}},
                   indptr.size() - 1);
  return read_floats(*output, probabilities.size());
}

}  // namespace vantrel::accel::metal
