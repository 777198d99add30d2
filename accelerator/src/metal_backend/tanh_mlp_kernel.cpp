// Tanh-MLP training: the whole stochastic-gradient loop runs in one device thread, so one call
// costs one compilation, one dispatch and one wait however many epochs it runs.
#include <vector>

#include "command_runner.hpp"
#include "device_provider.hpp"
#include "kernel_sources.hpp"
#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::metal {

void train_tanh_mlp(std::span<const float> inputs, std::size_t rows, std::size_t input_size,
                    std::span<const float> targets, std::size_t hidden_size, float learning_rate,
                    std::size_t epochs, std::span<float> parameters) {
  auto provider = active_device_provider();
  MetalKernel kernel = compile_kernel(*provider, sources::tanh_mlp_training(),
                                      "train_tanh_mlp_f32", tanh_mlp_texts());
  Device& device = *kernel.device;
  auto inputs_buffer = input_buffer(device, inputs);
  auto targets_buffer = input_buffer(device, targets);
  auto parameters_buffer = input_buffer(device, std::span<const float>(parameters));
  auto rows_buffer = count_buffer(device, rows);
  auto input_size_buffer = count_buffer(device, input_size);
  auto hidden_size_buffer = count_buffer(device, hidden_size);
  auto epochs_buffer = count_buffer(device, epochs);
  auto rate_buffer = float_buffer(device, learning_rate);
  run_metal_kernel(kernel,
                   {{inputs_buffer.get()}, {targets_buffer.get()}, {parameters_buffer.get()},
                    {rows_buffer.get()}, {input_size_buffer.get()}, {hidden_size_buffer.get()},
                    {epochs_buffer.get()}, {rate_buffer.get()}},
                   1);
  copy_floats(*parameters_buffer, parameters);
}

}  // namespace vantrel::accel::metal
