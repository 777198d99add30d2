// The sparse graph kernels (diffusion over compressed sparse rows, the row softmax and their
// gradients) and graph smoothing. The kernels follow the dense ones' convention; graph smoothing
// builds the boosting engine's graph and resolves its backend inside the engine, reporting every
// failure as that engine's invalid input.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <vantrel/accel/operations.hpp>
#include <vantrel/core/graph_regularization.hpp>

#include "neural/conversions.h"
#include "neural/neural.h"

namespace vantrel::py::neural {
namespace {

using Op = accel::AcceleratorOperation;
using Offsets = std::vector<std::uint32_t>;

std::vector<float> csr_diffusion(Offsets indptr, Offsets indices, std::vector<float> weights, std::vector<float> values,
                                 std::size_t channels, std::optional<std::string> backend) {
  const accel::BackendSelection selection = select_for(backend, Op::CsrDiffusion);
  return accelerator_job(
      [&] { return accel::accelerator_csr_diffusion(selection, indptr, indices, weights, channels, values); });
}

std::tuple<std::vector<float>, std::vector<float>> csr_diffusion_backward(
    Offsets indptr, Offsets indices, std::vector<float> weights, std::vector<float> values,
    std::vector<float> output_grad, std::size_t channels, std::optional<std::string> backend) {
  const accel::BackendSelection selection = select_for(backend, Op::CsrDiffusionBackward);
  accel::CsrDiffusionGradients gradients = accelerator_job([&] {
    return accel::accelerator_csr_diffusion_backward(selection, indptr, indices, weights, channels, values,
                                                     output_grad);
  });
  return {std::move(gradients.value_gradient), std::move(gradients.weight_gradient)};
}

std::vector<float> csr_row_softmax(Offsets indptr, std::vector<float> logits, std::optional<std::string> backend) {
  const accel::BackendSelection selection = select_for(backend, Op::CsrRowSoftmax);
  return accelerator_job([&] { return accel::accelerator_csr_row_softmax(selection, indptr, logits); });
}

std::vector<float> csr_row_softmax_backward(Offsets indptr, std::vector<float> weights, std::vector<float> output_grad,
                                            std::optional<std::string> backend) {
  const accel::BackendSelection selection = select_for(backend, Op::CsrRowSoftmaxBackward);
  return accelerator_job(
      [&] { return accel::accelerator_csr_row_softmax_backward(selection, indptr, weights, output_grad); });
}

// One node per value; the engine's messages are its invalid-input display texts.
std::vector<double> graph_smooth(std::vector<std::size_t> indptr, std::vector<std::size_t> indices,
                                 std::vector<double> weights, std::vector<double> values, double smoothing,
                                 std::size_t iterations, std::optional<std::string> backend) {
  const core::CsrGraphWithDegrees graph = core::attach_graph_weight_sums(
      core::build_csr_graph(values.size(), std::move(indptr), std::move(indices), std::move(weights)));
  const std::string name = backend.value_or("auto");
  return without_gil([&] { return core::smooth_graph_values(values, graph, smoothing, iterations, name); });
}

const Function<&csr_diffusion> diffusion_function(
    "accelerator_csr_diffusion_value",
    {arg("indptr"), arg("indices"), arg("weights"), arg("values"), arg("channels"), arg("backend") = none});
const Function<&csr_diffusion_backward> diffusion_backward_function(
    "accelerator_csr_diffusion_backward_value", {arg("indptr"), arg("indices"), arg("weights"), arg("values"),
                                                 arg("output_grad"), arg("channels"), arg("backend") = none});
const Function<&csr_row_softmax> softmax_function("accelerator_csr_row_softmax_value",
                                                  {arg("indptr"), arg("logits"), arg("backend") = none});
const Function<&csr_row_softmax_backward> softmax_backward_function(
    "accelerator_csr_row_softmax_backward_value",
    {arg("indptr"), arg("weights"), arg("output_grad"), arg("backend") = none});
const Function<&graph_smooth> smooth_function("accelerator_graph_smooth_value",
                                              {arg("indptr"), arg("indices"), arg("weights"), arg("values"),
                                               arg("smoothing"), arg("iterations"), arg("backend") = none});

}  // namespace

const FunctionDef& accelerator_csr_diffusion_value = diffusion_function;
const FunctionDef& accelerator_csr_diffusion_backward_value = diffusion_backward_function;
const FunctionDef& accelerator_csr_row_softmax_value = softmax_function;
const FunctionDef& accelerator_csr_row_softmax_backward_value = softmax_backward_function;
const FunctionDef& accelerator_graph_smooth_value = smooth_function;

}  // namespace vantrel::py::neural
