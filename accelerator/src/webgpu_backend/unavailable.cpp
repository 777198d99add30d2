#if !defined(VANTREL_HAVE_WGPU_NATIVE)

// The WebGPU backend of builds made without the wgpu-native headers: there is no device, and
// every kernel refuses as it would on a machine without an adapter.
#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::webgpu {
namespace {
[[noreturn]] void unavailable() { throw AcceleratorError("failed to initialize the shared WebGPU device"); }
}  // namespace

bool device_available() { return false; }
DeviceKind device_kind() { return DeviceKind::Unknown; }

std::vector<double> affine_scores(std::span<const double>, std::size_t, std::size_t,
                                  std::span<const double>, std::span<const double>,
                                  std::span<const double>) {
  unavailable();
}
std::vector<float> dense_layer(std::span<const float>, std::size_t, std::size_t,
                               std::span<const float>, std::span<const float>) {
  unavailable();
}
std::vector<double> pair_scores(std::span<const float>, std::size_t, std::size_t,
                                std::span<const NodePair> pairs) {
  if (pairs.empty()) return {};
  unavailable();
}
std::vector<float> csr_diffusion(std::span<const std::uint32_t>, std::span<const std::uint32_t>,
                                 std::span<const float>, std::size_t, std::span<const float>) {
  unavailable();
}
CsrDiffusionGradients csr_diffusion_backward(std::span<const std::uint32_t>,
                                             std::span<const std::uint32_t>,
                                             std::span<const float>, std::size_t,
                                             std::span<const float>, std::span<const float>) {
  unavailable();
}
std::vector<float> csr_row_softmax(std::span<const std::uint32_t>, std::span<const float>) {
  unavailable();
}
std::vector<float> csr_row_softmax_backward(std::span<const std::uint32_t>,
                                            std::span<const float>, std::span<const float>) {
  unavailable();
}
void adamw(std::span<float>, std::span<float>, std::span<float>, std::span<const float>, float,
           float, std::uint32_t) {
  unavailable();
}
std::vector<float> layer_norm(std::span<const float>, std::size_t, std::size_t,
                              std::span<const float>, std::span<const float>) {
  unavailable();
}
std::vector<float> scalar_graph(const ScalarGraphNodes&) { unavailable(); }
float scalar_graph_train_step(const ScalarGraphNodes&, const ScalarGraphTrainingState&) {
  unavailable();
}
void train_tanh_mlp(std::span<const float>, std::size_t, std::size_t, std::span<const float>,
                    std::size_t, float, std::size_t, std::span<float>) {
  unavailable();
}
AcceleratorDispatchReport dispatch_report(const BackendSelection&, std::size_t) { unavailable(); }

}  // namespace vantrel::accel::webgpu

#endif  // !VANTREL_HAVE_WGPU_NATIVE
