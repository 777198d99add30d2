// Layer normalisation and AdamW: compiled on every call, run inside an autorelease pool.
#include <vector>

#include "command_runner.hpp"
#include "device_provider.hpp"
#include "host_layout.hpp"
#include "kernel_sources.hpp"
#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::metal {

std::vector<float> layer_norm(std::span<const float> input, std::size_t rows, std::size_t width,
                              std::span<const float> gamma, std::span<const float> beta) {
  auto provider = active_device_provider();
  AutoreleasePool pool(provider);
  MetalKernel kernel = compile_metal_kernel(*provider, sources::layer_norm(), "layer_norm");
  Device& device = *kernel.device;
  auto x = input_buffer(device, input);
  auto gamma_buffer = input_buffer(device, gamma);
  auto beta_buffer = input_buffer(device, beta);
  auto y = output_buffer(device, input.size_bytes());
  auto width_buffer = count_buffer(device, width);
  run_metal_kernel(kernel,
                   {{x.get()}, {gamma_buffer.get()}, {beta_buffer.get()}, {y.get()},
                    {width_buffer.get()}},
                   rows);
  return read_floats(*y, rows * width);
}

void adamw(std::span<float> parameters, std::span<float> first_moments,
           std::span<float> second_moments, std::span<const float> gradients,
           float learning_rate, float weight_decay, std::uint32_t step) {
  auto provider = active_device_provider();
  AutoreleasePool pool(provider);
  const float correction1 = integer_power_correction(0.9f, step);
  const float correction2 = integer_power_correction(0.999f, step);
  MetalKernel kernel = compile_metal_kernel(*provider, sources::adamw(), "adamw");
  Device& device = *kernel.device;
  auto parameters_buffer = input_buffer(device, std::span<const float>(parameters));
  auto first_buffer = input_buffer(device, std::span<const float>(first_moments));
  auto second_buffer = input_buffer(device, std::span<const float>(second_moments));
  auto gradients_buffer = input_buffer(device, gradients);
  auto rate_buffer = float_buffer(device, learning_rate);
  auto decay_buffer = float_buffer(device, weight_decay);
  auto correction1_buffer = float_buffer(device, correction1);
  auto correction2_buffer = float_buffer(device, correction2);
  run_metal_kernel(kernel,
                   {{parameters_buffer.get()}, {first_buffer.get()}, {second_buffer.get()},
                    {gradients_buffer.get()}, {rate_buffer.get()}, {decay_buffer.get()},
                    {correction1_buffer.get()}, {correction2_buffer.get()}},
                   parameters.size());
  // Only a completed dispatch reaches this point, so the caller's arrays change all together.
  copy_floats(*parameters_buffer, parameters);
  copy_floats(*first_buffer, first_moments);
  copy_floats(*second_buffer, second_moments);
}

}  // namespace vantrel::accel::metal
