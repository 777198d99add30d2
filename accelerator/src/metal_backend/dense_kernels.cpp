// Dense layer, affine scores and pair scores: the kernels that keep their compiled pipeline in
// a per-thread context, so an engine's loop compiles each once per thread.
#include <vector>

#include "command_runner.hpp"
#include "device_provider.hpp"
#include "kernel_sources.hpp"
#include "thread_contexts.hpp"
#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::metal {
namespace {

std::vector<double> widened(const std::vector<float>& values) {
  return std::vector<double>(values.begin(), values.end());
}

}  // namespace

std::vector<float> dense_layer(std::span<const float> features, std::size_t rows,
                               std::size_t cols, std::span<const float> weights,
                               std::span<const float> biases) {
  const std::size_t out_dim = biases.size();
  auto provider = active_device_provider();
  const MetalKernel& kernel = filled(thread_contexts().dense, *provider, sources::dense_layer(),
                                     "dense_layer_f32", dense_layer_texts());
  Device& device = *kernel.device;
  auto features_buffer = input_buffer(device, features);
  auto weights_buffer = input_buffer(device, weights);
  auto biases_buffer = input_buffer(device, biases);
  auto output = output_buffer(device, rows * out_dim * sizeof(float));
  auto cols_buffer = count_buffer(device, cols);
  auto out_dim_buffer = count_buffer(device, out_dim);

  auto commands = new_command_buffer(*kernel.queue);
  const BufferBinding bindings[] = {{features_buffer.get()}, {weights_buffer.get()},
                                    {biases_buffer.get()},   {output.get()},
                                    {cols_buffer.get()},     {out_dim_buffer.get()}};
  encode_dispatch(*commands, *kernel.pipeline, bindings, GridSize{rows, out_dim, 1});
  commit_and_wait(*commands);
  return read_floats(*output, rows * out_dim);
}

std::vector<double> affine_scores(std::span<const double> features, std::size_t rows,
                                  std::size_t cols, std::span<const double> means,
                                  std::span<const double> weights,
                                  std::span<const double> intercepts) {
  const std::vector<float> features32 = narrow_to_f32(features);
  const std::vector<float> means32 = narrow_to_f32(means);
  const std::vector<float> weights32 = narrow_to_f32(weights);
  const std::vector<float> intercepts32 = narrow_to_f32(intercepts);

  auto provider = active_device_provider();
  const MetalKernel& kernel = filled(thread_contexts().affine, *provider,
                                     sources::affine_scores(), "affine_scores_f32", affine_texts());
  Device& device = *kernel.device;
  auto features_buffer = input_buffer(device, std::span<const float>(features32));
  auto means_buffer = input_buffer(device, std::span<const float>(means32));
  auto weights_buffer = input_buffer(device, std::span<const float>(weights32));
  auto intercepts_buffer = input_buffer(device, std::span<const float>(intercepts32));
  auto output = output_buffer(device, rows * sizeof(float));
  auto cols_buffer = count_buffer(device, cols);

  run_metal_kernel(kernel,
                   {{features_buffer.get()}, {means_buffer.get()}, {weights_buffer.get()},
                    {intercepts_buffer.get()}, {output.get()}, {cols_buffer.get()}},
                   rows);
  return widened(read_floats(*output, rows));
}

std::vector<double> pair_scores(std::span<const float> embeddings, std::size_t nodes,
                                std::size_t dim, std::span<const NodePair> pairs) {
  // Nothing to score: no context is filled and no device is touched.
  if (pairs.empty()) return {};
  const std::vector<std::uint32_t> pair_ids = flatten_pair_ids_u32(pairs);

  auto provider = active_device_provider();
  const MetalKernel& kernel =
      filled(thread_contexts().pair_scoring, *provider, sources::pair_scores(),
             "pair_sigmoid_scores_f32", pair_scoring_texts());
  Device& device = *kernel.device;
  auto embeddings_buffer = input_buffer(device, embeddings);
  auto pairs_buffer = input_buffer(device, std::span<const std::uint32_t>(pair_ids));
  auto output = output_buffer(device, pairs.size() * sizeof(float));
  auto dim_buffer = count_buffer(device, dim);

  run_metal_kernel(kernel,
                   {{embeddings_buffer.get()}, {pairs_buffer.get()}, {output.get()},
                    {dim_buffer.get()}},
                   pairs.size());
  return widened(read_floats(*output, pairs.size()));
}

}  // namespace vantrel::accel::metal
