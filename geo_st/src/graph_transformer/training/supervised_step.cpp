#include "vantrel/geo_st/graph_transformer/training/supervised_step.hpp"

#include <algorithm>
#include <utility>

#include "graph_transformer/training/dense_step.hpp"
#include "vantrel/geo_st/graph_transformer/forward.hpp"
#include "vantrel/geo_st/graph_transformer/training/optimizer.hpp"
#include "vantrel/geo_st/graph_transformer/training/tape_step.hpp"

namespace vantrel::geo_st {

namespace {

constexpr double balance_weight = 0.01;

}  // namespace

std::uint64_t append_supervised_loss(ScalarTape& tape, GraphTransformerProfile profile,
                                     const std::vector<std::vector<std::uint64_t>>& predictions,
                                     const std::vector<std::vector<std::uint64_t>>& routing,
                                     std::span<const std::vector<double>> targets, std::uint64_t nodes,
                                     std::uint64_t horizons, std::uint64_t experts) {
  std::uint64_t acc = tape_constant(tape, 0.0);
  std::size_t values = 0;
  for (const auto& row : targets) values += row.size();
  const std::uint64_t share = tape_constant(tape, 1.0 / static_cast<double>(std::max<std::size_t>(values, 1)));
  const std::size_t node_count = std::min<std::size_t>(nodes, predictions.size());
  const std::size_t horizon_count = std::min<std::size_t>(horizons, targets.size());
  for (std::size_t i = 0; i < node_count; ++i) {
    for (std::size_t k = 0; k < horizon_count; ++k) {
      const std::uint64_t minus_y = tape_constant(tape, -targets[k][i]);
      const std::uint64_t d = tape_add(tape, predictions[i][k], minus_y);
      const std::uint64_t squared = tape_mul(tape, d, d);
      acc = tape_add(tape, acc, tape_mul(tape, squared, share));
    }
  }
  if (profile != GraphTransformerProfile::HeterogeneousMoe || routing.empty()) return acc;
  // Smallest when every expert receives the same mean probability.
  const std::uint64_t rows = tape_constant(tape, static_cast<double>(routing.size()));
  const std::uint64_t width = tape_constant(tape, static_cast<double>(experts));
  const std::uint64_t weight = tape_constant(tape, balance_weight);
  for (std::uint64_t e = 0; e < experts; ++e) {
    std::uint64_t sum = tape_constant(tape, 0.0);
    for (const auto& row : routing) sum = tape_add(tape, sum, row[e]);
    const std::uint64_t mean = tape_div(tape, sum, rows);
    const std::uint64_t spread = tape_mul(tape, width, tape_mul(tape, mean, mean));
    acc = tape_add(tape, acc, tape_mul(tape, weight, spread));
  }
  return acc;
}

namespace {

// The step's training forward pass on a tape (values left out when `record_only`) and its loss node.
std::pair<GraphTransformerForwardOutput, std::uint64_t> record_step(const TrainableGraphTransformerState& state,
                                                                    const SupervisedStep& step, bool record_only) {
  GraphTransformerForwardInput input;
  input.held_out_environment = step.environment;
  input.profile = step.profile;
  input.window = step.window;
  input.window_origin_steps = step.origin;
  input.adjacency = step.adjacency;
  input.record_only = record_only;
  input.training = true;
  GraphTransformerForwardOutput pass = graph_transformer_forward(state, input);
  const std::uint64_t loss = append_supervised_loss(pass.tape, step.profile, pass.predictions, pass.routing,
                                                    step.targets, state.nodes, state.horizons, state.experts);
  return {std::move(pass), loss};
}

}  // namespace

std::pair<double, std::vector<double>> tape_supervised_gradient(const TrainableGraphTransformerState& state,
                                                                const SupervisedStep& step) {
  const auto [pass, loss] = record_step(state, step, false);
  return {pass.tape.value(loss), tape_gradients(pass.tape, loss, state.parameters.size())};
}

double supervised_train_step(TrainableGraphTransformerState& state, const SupervisedStep& step,
                             const ComputeBackendSelection& backend) {
  // The accelerator counts only `steps` and passes gradients through detached nodes, so split
  // mode and held-out environments stay on the CPU.
  const bool accelerated = !is_cpu_selection(backend) && !state.split_step_counters && !step.environment;
  if (accelerated) {
    auto [pass, loss] = record_step(state, step, true);
    const double value = accelerated_tape_step(pass.tape, backend, loss, state.parameters, step.learning_rate,
                                               step.weight_decay, state.first_moment, state.second_moment,
                                               state.steps + 1);
    state.steps += 1;
    return value;
  }
  if (std::optional<DenseStepResult> dense = dense_supervised_gradient(state, step)) {
    adamw_step(state, dense->gradient, backend, step.learning_rate, step.weight_decay);
    return dense->loss;
  }
  // The tape is gone before the update, so the step never holds both.
  const auto [value, gradient] = tape_supervised_gradient(state, step);
  adamw_step(state, gradient, backend, step.learning_rate, step.weight_decay);
  return value;
}

}  // namespace vantrel::geo_st
