#include "deep/accelerator_calls.hpp"

#include <utility>

#include "accel_bridge.hpp"
#include "numeric.hpp"
#include "vantrel/accel/error.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural::detail {

namespace {
template <class F>
decltype(auto) carrying(F&& call) {
  try {
    return std::forward<F>(call)();
  } catch (const accel::AcceleratorError& error) {
    throw NeuralError::invalid_argument(error.message());
  }
}
}  // namespace

accel::BackendSelection select_backend_for(std::optional<std::string_view> name,
                                           std::span<const accel::AcceleratorOperation> operations) {
  return carrying([&] {
    return operations.size() == 1 ? accel::select_backend_for_operation(name, operations.front())
                                   : accel::select_backend_for_operations(name, operations);
  });
}

bool accelerates(const accel::BackendSelection& selection, std::uint64_t workload) {
  return !is_cpu(selection) && workload >= accelerated_threshold;
}

accel::BackendSelection workload_selection(const accel::BackendSelection& selection, std::uint64_t workload,
                                           accel::AcceleratorOperation operation) {
  if (is_cpu(selection) || workload >= accelerated_threshold) return selection;
  return carrying([&] { return accel::select_backend_for_operation("cpu", operation); });
}

accel::Matrix<float> dense(const accel::BackendSelection& selection, accel::MatrixView<float> rows,
                           std::span<const float> weights, std::span<const float> biases) {
  return dense_layer(selection, rows, weights, biases);
}

std::vector<double> affine_scores(const accel::BackendSelection& selection, accel::MatrixView<double> rows,
                                  std::span<const double> means, std::span<const double> weights,
                                  std::span<const double> intercepts) {
  return carrying([&] { return accel::accelerator_affine_scores(selection, rows, means, weights, intercepts); });
}

void train_tanh_mlp(const accel::BackendSelection& selection, accel::MatrixView<float> inputs,
                    std::span<const float> targets, std::size_t hidden, std::size_t epochs, float learning_rate,
                    std::span<float> parameters) {
  carrying([&] {
    accel::accelerator_train_tanh_mlp(selection, inputs, targets, hidden, epochs, learning_rate, parameters);
  });
}

std::vector<float> csr_diffusion(const accel::BackendSelection& selection, std::span<const std::uint32_t> indptr,
                                 std::span<const std::uint32_t> indices, std::span<const float> weights,
                                 std::size_t channels, std::span<const float> values) {
  return carrying(
      [&] { return accel::accelerator_csr_diffusion(selection, indptr, indices, weights, channels, values); });
}

std::vector<float> csr_row_softmax(const accel::BackendSelection& selection, std::span<const std::uint32_t> indptr,
                                   std::span<const float> logits) {
  return carrying([&] { return accel::accelerator_csr_row_softmax(selection, indptr, logits); });
}

}  // namespace vantrel::neural::detail
