// Entry points of AdamW, layer normalisation, the scalar graph and tanh-MLP training.
#include <cmath>

#include "dispatch.hpp"
#include "vantrel/accel/operations.hpp"

namespace vantrel::accel {
namespace {

using detail::all_finite;
using detail::Refusals;

const Refusals adamw_refusals{detail::cuda_unavailable, std::nullopt,
                              " does not provide the CUDA LSTTN AdamW kernel"};
const Refusals layer_norm_refusals{detail::cuda_unavailable, std::nullopt,
                                   " does not provide the CUDA LSTTN layer-normalization kernel"};
const Refusals scalar_graph_refusals{std::nullopt, std::nullopt,
                                     " does not provide a complete scalar-graph inference kernel"};
const Refusals scalar_training_refusals{std::nullopt, std::nullopt,
                                        " does not provide complete scalar-graph training"};
const Refusals tanh_mlp_refusals{detail::cuda_unavailable,
                                 "ROCm tanh-MLP training is not available in this build",
                                 " does not provide an accelerated tanh-MLP training kernel"};

constexpr std::uint64_t max_optimizer_step = 2147483647;

bool valid_step(std::uint64_t step) { return step != 0 && step <= max_optimizer_step; }
bool valid_learning_rate(float rate) { return std::isfinite(rate) && rate > 0.0f; }

}  // namespace

void accelerator_adamw(const BackendSelection& selection, std::span<float> parameters,
                       std::span<float> first_moments, std::span<float> second_moments,
                       std::span<const float> gradients, float learning_rate, float weight_decay,
                       std::uint64_t step) {
  const std::size_t count = parameters.size();
  const bool valid = count != 0 && first_moments.size() == count &&
                     second_moments.size() == count && gradients.size() == count &&
                     valid_step(step) && valid_learning_rate(learning_rate) &&
                     std::isfinite(weight_decay) && all_finite(parameters) &&
                     all_finite(first_moments) && all_finite(second_moments) &&
                     all_finite(gradients);
  if (!valid) throw AcceleratorError("invalid AdamW tensor state");
  const auto target = detail::dispatch_target(selection, adamw_refusals);
  VANTREL_ACCEL_RUN_KERNEL(target, adamw, parameters, first_moments, second_moments, gradients,
                           learning_rate, weight_decay, static_cast<std::uint32_t>(step));
}

std::vector<float> accelerator_layer_norm(const BackendSelection& selection,
                                          std::span<const float> input, std::size_t rows,
                                          std::size_t width, std::span<const float> gamma,
                                          std::span<const float> beta) {
  const auto expected = detail::checked_product(rows, width);
  const bool valid = width != 0 && rows != 0 && expected && input.size() == *expected &&
                     gamma.size() == width && beta.size() == width && all_finite(input) &&
                     all_finite(gamma) && all_finite(beta);
  if (!valid) throw AcceleratorError("invalid layer-normalization tensor shape or values");
  const auto target = detail::dispatch_target(selection, layer_norm_refusals);
  return VANTREL_ACCEL_RUN_KERNEL(target, layer_norm, input, rows, width, gamma, beta);
}

std::vector<float> accelerator_scalar_graph(const BackendSelection& selection,
                                            const ScalarGraphNodes& graph) {
  validate_scalar_graph(graph);
  const auto target = detail::dispatch_target(selection, scalar_graph_refusals);
  return VANTREL_ACCEL_RUN_KERNEL(target, scalar_graph, graph);
}

float accelerator_scalar_graph_train_step(const BackendSelection& selection,
                                          const ScalarGraphNodes& graph,
                                          std::span<const std::uint32_t> parameter_slots,
                                          std::size_t loss_index, std::span<float> parameters,
                                          std::span<float> first_moments,
                                          std::span<float> second_moments, float learning_rate,
                                          float weight_decay, std::uint64_t step) {
  validate_scalar_graph(graph);
  const std::size_t n = graph.size();
  const std::size_t count = parameters.size();
  const bool valid_state = count != 0 && first_moments.size() == count &&
                           second_moments.size() == count && loss_index < n &&
                           parameter_slots.size() == n && valid_step(step) &&
                           valid_learning_rate(learning_rate) && std::isfinite(weight_decay);
  if (!valid_state) {
    throw AcceleratorError("scalar-graph training state or optimizer configuration is invalid");
  }
  bool indexed = true;
  for (std::size_t i = 0; indexed && i < n; ++i) {
    if (graph.opcodes[i] == static_cast<std::uint8_t>(ScalarOpcode::Parameter) &&
        parameter_slots[i] >= count) {
      indexed = false;
    }
  }
  if (!indexed || !all_finite(parameters) || !all_finite(first_moments) ||
      !all_finite(second_moments)) {
    throw AcceleratorError(
        "scalar-graph training parameters must be finite and correctly indexed");
  }
  const auto target = detail::dispatch_target(selection, scalar_training_refusals);
  ScalarGraphTrainingState state;
  state.parameter_slots = parameter_slots;
  state.loss_index = loss_index;
  state.parameters = parameters;
  state.first_moments = first_moments;
  state.second_moments = second_moments;
  state.learning_rate = learning_rate;
  state.weight_decay = weight_decay;
  state.step = static_cast<std::uint32_t>(step);
  return VANTREL_ACCEL_RUN_KERNEL(target, scalar_graph_train_step, graph, state);
}

void accelerator_train_tanh_mlp(const BackendSelection& selection, MatrixView<float> inputs,
                                std::span<const float> targets, std::size_t hidden_size,
                                std::size_t epochs, float learning_rate,
                                std::span<float> parameters) {
  detail::require_filled(inputs, "tanh-MLP training inputs");
  if (inputs.rows == 0 || targets.size() != inputs.rows) {
    throw AcceleratorError("tanh-MLP training inputs and targets must be non-empty and aligned");
  }
  const std::size_t input_size = inputs.cols;
  if (epochs == 0 || hidden_size == 0 || input_size == 0 || !valid_learning_rate(learning_rate)) {
    throw AcceleratorError(
        "tanh-MLP input width, hidden width, epochs, and learning rate must be positive");
  }
  if (!all_finite(inputs.values) || !all_finite(targets)) {
    throw AcceleratorError("tanh-MLP training inputs and targets must be finite and rectangular");
  }
  // H*D + 2H + 1, refused rather than wrapped when it does not fit.
  std::size_t expected = 0;
  bool fits = !__builtin_mul_overflow(hidden_size, input_size, &expected) &&
              !__builtin_add_overflow(expected, hidden_size, &expected) &&
              !__builtin_add_overflow(expected, hidden_size, &expected) &&
              !__builtin_add_overflow(expected, std::size_t{1}, &expected);
  if (!fits || parameters.size() != expected || !all_finite(parameters)) {
    throw AcceleratorError("tanh-MLP parameter vector has an invalid shape or non-finite value");
  }
  const auto target = detail::dispatch_target(selection, tanh_mlp_refusals);
  VANTREL_ACCEL_RUN_KERNEL(target, train_tanh_mlp, inputs.values, inputs.rows, input_size, targets,
                           hidden_size, learning_rate, epochs, parameters);
}

}  // namespace vantrel::accel
