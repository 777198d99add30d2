// The dispatch report's vector addition on Metal. Its time covers device creation,
// compilation, buffers, the dispatch and its completion: what a first call really costs.
#include <chrono>
#include <vector>

#include "command_runner.hpp"
#include "device_provider.hpp"
#include "kernel_sources.hpp"
#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::metal {

AcceleratorDispatchReport dispatch_report(const BackendSelection& selection, std::size_t len) {
  std::vector<float> left(len);
  std::vector<float> right(len);
  for (std::size_t i = 0; i < len; ++i) {
    const float index = static_cast<float>(i);
    left[i] = index * 0.5f;
    right[i] = index * 1.5f;
  }

  const auto start = std::chrono::steady_clock::now();
  auto provider = active_device_provider();
  MetalKernel kernel = compile_kernel(*provider, sources::vector_add(), "vector_add_f32",
                                      dispatch_check_texts());
  Device& device = *kernel.device;
  auto left_buffer = input_buffer(device, std::span<const float>(left));
  auto right_buffer = input_buffer(device, std::span<const float>(right));
  auto output = output_buffer(device, len * sizeof(float));
  run_metal_kernel(kernel, {{left_buffer.get()}, {right_buffer.get()}, {output.get()}}, len);
  const auto stop = std::chrono::steady_clock::now();

  double checksum = -0.0;
  for (float value : read_floats(*output, len)) checksum += static_cast<double>(value);

  AcceleratorDispatchReport report;
  report.requested = selection.requested;
  report.selected = selection.selected;
  report.operation = "vector_add_f32";
  report.len = len;
  report.checksum = checksum;
  report.expected_checksum = static_cast<double>(len - 1) * static_cast<double>(len);
  report.elapsed_ms = std::chrono::duration<double, std::milli>(stop - start).count();
  report.accelerated = true;
  return report;
}

}  // namespace vantrel::accel::metal
