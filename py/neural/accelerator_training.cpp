// The training building blocks: an AdamW step, layer normalisation, scalar expression graphs (their
// evaluation and one training step) and a one-hidden-layer tanh network. The operations update
// their state in the converted copies, which are returned; the caller's lists are never changed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <vantrel/accel/operations.hpp>

#include "neural/conversions.h"
#include "neural/neural.h"

namespace vantrel::py::neural {
namespace {

using Op = accel::AcceleratorOperation;
using Floats = std::vector<float>;
using Indices = std::vector<std::uint32_t>;

std::tuple<Floats, Floats, Floats> adamw_step(Floats parameters, Floats first_moment, Floats second_moment,
                                              Floats gradients, std::uint64_t step, float learning_rate,
                                              float weight_decay, std::optional<std::string> backend) {
  const accel::BackendSelection selection = select_for(backend, Op::AdamW);
  accelerator_job([&] {
    accel::accelerator_adamw(selection, parameters, first_moment, second_moment, gradients, learning_rate,
                             weight_decay, step);
  });
  return {std::move(parameters), std::move(first_moment), std::move(second_moment)};
}

Floats layer_norm(Floats values, Floats gamma, Floats beta, std::size_t rows, std::size_t width,
                  std::optional<std::string> backend) {
  const accel::BackendSelection selection = select_for(backend, Op::LayerNorm);
  return accelerator_job([&] { return accel::accelerator_layer_norm(selection, values, rows, width, gamma, beta); });
}

Floats scalar_graph(Floats initial_values, std::vector<std::uint8_t> opcodes, Indices left, Indices right,
                    std::optional<std::string> backend) {
  const accel::BackendSelection selection = select_for(backend, Op::ScalarGraph);
  const accel::ScalarGraphNodes graph{initial_values, opcodes, left, right};
  return accelerator_job([&] { return accel::accelerator_scalar_graph(selection, graph); });
}

std::tuple<float, Floats, Floats, Floats> scalar_graph_train_step(
    Floats initial_values, std::vector<std::uint8_t> opcodes, Indices left, Indices right, Indices parameter_ids,
    std::size_t loss, Floats parameters, Floats first_moment, Floats second_moment, std::uint64_t step,
    float learning_rate, float weight_decay, std::optional<std::string> backend) {
  const accel::BackendSelection selection = select_for(backend, Op::ScalarGraphTraining);
  const accel::ScalarGraphNodes graph{initial_values, opcodes, left, right};
  const float loss_value = accelerator_job([&] {
    return accel::accelerator_scalar_graph_train_step(selection, graph, parameter_ids, loss, parameters, first_moment,
                                                      second_moment, learning_rate, weight_decay, step);
  });
  return {loss_value, std::move(parameters), std::move(first_moment), std::move(second_moment)};
}

Floats train_tanh_mlp(Rows<float> inputs, Floats targets, std::size_t hidden_size, std::size_t epochs,
                      float learning_rate, Floats parameters, std::optional<std::string> backend) {
  const accel::Matrix<float> rows = accelerator_table(std::move(inputs));
  const accel::BackendSelection selection = select_for(backend, Op::TanhMlpTraining);
  accelerator_job([&] {
    accel::accelerator_train_tanh_mlp(selection, rows.view(), targets, hidden_size, epochs, learning_rate, parameters);
  });
  return parameters;
}

const Function<&adamw_step> adamw_function("accelerator_adamw_step_value",
                                           {arg("parameters"), arg("first_moment"), arg("second_moment"),
                                            arg("gradients"), arg("step"), arg("learning_rate"),
                                            arg("weight_decay"), arg("backend") = none});
const Function<&layer_norm> layer_norm_function(
    "accelerator_layer_norm_value",
    {arg("values"), arg("gamma"), arg("beta"), arg("rows"), arg("width"), arg("backend") = none});
const Function<&scalar_graph> scalar_graph_function(
    "accelerator_scalar_graph_value",
    {arg("initial_values"), arg("opcodes"), arg("left"), arg("right"), arg("backend") = none});
const Function<&scalar_graph_train_step> train_step_function(
    "accelerator_scalar_graph_train_step_value",
    {arg("initial_values"), arg("opcodes"), arg("left"), arg("right"), arg("parameter_ids"), arg("loss"),
     arg("parameters"), arg("first_moment"), arg("second_moment"), arg("step"), arg("learning_rate"),
     arg("weight_decay"), arg("backend") = none});
const Function<&train_tanh_mlp> tanh_mlp_function("accelerator_train_tanh_mlp_value",
                                                  {arg("inputs"), arg("targets"), arg("hidden_size"), arg("epochs"),
                                                   arg("learning_rate"), arg("parameters"), arg("backend") = none});

}  // namespace

const FunctionDef& accelerator_adamw_step_value = adamw_function;
const FunctionDef& accelerator_layer_norm_value = layer_norm_function;
const FunctionDef& accelerator_scalar_graph_value = scalar_graph_function;
const FunctionDef& accelerator_scalar_graph_train_step_value = train_step_function;
const FunctionDef& accelerator_train_tanh_mlp_value = tanh_mlp_function;

}  // namespace vantrel::py::neural
