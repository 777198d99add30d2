// Scalar expression graphs on Metal: every node of one dependency level is computed by one
// dispatch, levels in order within a single command buffer; the training step then runs the
// reverse sweep level by level backwards with atomic accumulation, gathers the parameter
// gradients and applies AdamW. Buffers come from the thread's reusable slots.
#include <algorithm>
#include <cmath>
#include <vector>

#include "command_runner.hpp"
#include "device_provider.hpp"
#include "failure.hpp"
#include "host_layout.hpp"
#include "kernel_sources.hpp"
#include "thread_contexts.hpp"
#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::metal {
namespace {

constexpr std::string_view evaluate_name = "evaluate_scalar_graph_f32";
constexpr std::string_view training_names[] = {
    "evaluate_scalar_graph_f32", "backward_scalar_graph_f32", "gather_parameter_gradients_f32",
    "adamw_scalar_graph_f32"};

template <class T>
std::span<const T> view(const std::vector<T>& values) {
  return std::span<const T>(values);
}

bool all_finite(std::span<const float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Slots 0 to 4 at indices 0 to 4 and the level offsets at index 5, bound 4*k bytes in so the
// kernel reads entry k.
void encode_levels(CommandBuffer& commands, const Pipeline& pipeline, BufferSlots& slots,
                   const LevelSchedule& levels, Buffer* gradients, bool descending) {
  const std::size_t count = levels.level_count();
  for (std::size_t step = 1; step < count; ++step) {
    const std::size_t k = descending ? count - step : step;
    const std::size_t nodes = levels.level_size(k);
    if (nodes == 0) continue;
    std::vector<BufferBinding> bindings;
    for (std::size_t slot = 0; slot < 5; ++slot) bindings.push_back({slots.slot(slot).get(), 0});
    bindings.push_back({slots.slot(5).get(), 4 * k});
    if (gradients != nullptr) bindings.push_back({gradients, 0});
    encode_dispatch(commands, pipeline, bindings, GridSize{nodes, 1, 1});
  }
}

}  // namespace

std::vector<float> scalar_graph(const ScalarGraphNodes& graph) {
  auto provider = active_device_provider();
  AutoreleasePool pool(provider);
  const std::size_t n = graph.size();
  const LevelSchedule levels = scalar_graph_levels(graph.opcodes, graph.left, graph.right);

  SlotContext& context = thread_contexts().scalar_graph;
  const std::string_view names[] = {evaluate_name};
  MetalKernelSet& kernels =
      filled(context, *provider, sources::scalar_graph(), names, scalar_graph_texts());
  Device& device = *kernels.device;
  BufferSlots& slots = context.slots;
  auto values = slots.fill(device, 0, graph.values);
  auto opcodes = slots.fill(device, 1, graph.opcodes);
  auto left = slots.fill(device, 2, graph.left);
  auto right = slots.fill(device, 3, graph.right);
  auto schedule = slots.fill(device, 4, view(levels.schedule));
  auto offsets = slots.fill(device, 5, view(levels.offsets));

  auto commands = new_command_buffer(*kernels.queue);
  encode_levels(*commands, *kernels.pipelines[0], slots, levels, nullptr, false);
  commit_and_wait(*commands);

  std::vector<float> result = read_floats(*values, n);
  if (!all_finite(result)) fail("Metal scalar-graph inference produced a non-finite value");
  return result;
}

float scalar_graph_train_step(const ScalarGraphNodes& graph,
                              const ScalarGraphTrainingState& state) {
  auto provider = active_device_provider();
  AutoreleasePool pool(provider);
  const std::size_t n = graph.size();
  const std::size_t d = state.parameters.size();
  const LevelSchedule levels = scalar_graph_levels(graph.opcodes, graph.left, graph.right);

  // Parameter nodes take their current parameter, as on the other backends: the loss and the
  // gradients must describe the parameters that the update then moves.
  std::vector<float> node_values(graph.values.begin(), graph.values.end());
  for (std::size_t i = 0; i < n; ++i) {
    if (graph.opcodes[i] == static_cast<std::uint8_t>(ScalarOpcode::Parameter)) {
      node_values[i] = state.parameters[state.parameter_slots[i]];
    }
  }
  std::vector<float> seed(n, 0.0f);
  seed[state.loss_index] = 1.0f;
  const std::vector<float> parameter_gradients(d, 0.0f);
  const float correction1 = real_power_correction(0.9f, state.step);
  const float correction2 = real_power_correction(0.999f, state.step);

  SlotContext& context = thread_contexts().scalar_graph_training;
  MetalKernelSet& kernels = filled(context, *provider, sources::scalar_graph_training(),
                                   training_names, scalar_graph_training_texts());
  Device& device = *kernels.device;
  BufferSlots& slots = context.slots;
  std::vector<std::shared_ptr<Buffer>> held;
  held.push_back(slots.fill(device, 0, view(node_values)));
  held.push_back(slots.fill(device, 1, graph.opcodes));
  held.push_back(slots.fill(device, 2, graph.left));
  held.push_back(slots.fill(device, 3, graph.right));
  held.push_back(slots.fill(device, 4, view(levels.schedule)));
  held.push_back(slots.fill(device, 5, view(levels.offsets)));
  held.push_back(slots.fill(device, 6, view(seed)));
  held.push_back(slots.fill(device, 7, state.parameter_slots));
  held.push_back(slots.fill(device, 8, view(parameter_gradients)));
  held.push_back(slots.fill(device, 9, std::span<const float>(state.parameters)));
  held.push_back(slots.fill(device, 10, std::span<const float>(state.first_moments)));
  held.push_back(slots.fill(device, 11, std::span<const float>(state.second_moments)));
  held.push_back(slots.fill(device, 12, &state.learning_rate, sizeof(float)));
  held.push_back(slots.fill(device, 13, &state.weight_decay, sizeof(float)));
  held.push_back(slots.fill(device, 14, &correction1, sizeof(float)));
  held.push_back(slots.fill(device, 15, &correction2, sizeof(float)));
  auto slot = [&](std::size_t index) { return BufferBinding{held[index].get(), 0}; };

  auto commands = new_command_buffer(*kernels.queue);
  encode_levels(*commands, *kernels.pipelines[0], slots, levels, nullptr, false);
  encode_levels(*commands, *kernels.pipelines[1], slots, levels, held[6].get(), true);
  const BufferBinding gather[] = {slot(1), slot(7), slot(6), slot(8)};
  encode_dispatch(*commands, *kernels.pipelines[2], gather, GridSize{n, 1, 1});
  const BufferBinding update[] = {slot(9), slot(10), slot(11), slot(8),
                                  slot(12), slot(13), slot(14), slot(15)};
  encode_dispatch(*commands, *kernels.pipelines[3], update, GridSize{d, 1, 1});
  commit_and_wait(*commands);

  const float loss = read_floats(*held[0], n)[state.loss_index];
  const std::vector<float> parameters = read_floats(*held[9], d);
  const std::vector<float> first = read_floats(*held[10], d);
  const std::vector<float> second = read_floats(*held[11], d);
  // Diverged state is refused before it reaches the caller's optimizer arrays.
  if (!all_finite(parameters) || !all_finite(first) || !all_finite(second)) {
    fail("Metal scalar-graph optimizer produced non-finite state");
  }
  std::copy(parameters.begin(), parameters.end(), state.parameters.begin());
  std::copy(first.begin(), first.end(), state.first_moments.begin());
  std::copy(second.begin(), second.end(), state.second_moments.begin());
  return loss;
}

}  // namespace vantrel::accel::metal
