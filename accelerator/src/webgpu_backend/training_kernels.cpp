#if defined(VANTREL_HAVE_WGPU_NATIVE)

// AdamW, layer normalisation and tanh-MLP training through the generic runner.

#include <algorithm>
#include <bit>
#include <limits>
#include <string>

#include "chunked_loops.hpp"
#include "device.hpp"
#include "runner.hpp"
#include "vantrel/accel/error.hpp"
#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::webgpu {
namespace {

using detail::Binding;
using detail::Launch;
using detail::ReadBack;
using detail::generic_launch;
using detail::single_invocation;
using detail::u32;

constexpr std::string_view adamw_wgsl = R"(
struct Params { len: u32, step: u32, learning_rate: f32, weight_decay: f32 }
@group(0) @binding(0) var<storage, read_write> p: array<f32>;
@group(0) @binding(1) var<storage, read_write> m: array<f32>;
@group(0) @binding(2) var<storage, read_write> v: array<f32>;
@group(0) @binding(3) var<storage, read> g: array<f32>;
@group(0) @binding(4) var<storage, read> params: Params;

@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
  let i = gid.x + gid.y * groups.x * 64u;
  if (i >= params.len) { return; }
  let gradient = g[i] + params.weight_decay * p[i];
  m[i] = 0.9 * m[i] + 0.1 * gradient;
  v[i] = 0.999 * v[i] + 0.001 * gradient * gradient;
  let t = f32(params.step);
  let c1 = 1.0 - pow(0.9, t);
  let c2 = 1.0 - pow(0.999, t);
  p[i] = p[i] - params.learning_rate * (m[i] / c1) / (sqrt(v[i] / c2) + 1e-8);
}
)";

// Layer normalisation: each row's sum, then its sum of squared deviations, each in chunks over
// the row, then one invocation per element. row_stats holds (sum, squares) per row.
constexpr std::string_view layer_norm_wgsl = R"(
struct Params { rows: u32, width: u32, len: u32 }
@group(0) @binding(0) var<storage, read> x: array<f32>;
@group(0) @binding(1) var<storage, read> gamma: array<f32>;
@group(0) @binding(2) var<storage, read> beta: array<f32>;
@group(0) @binding(3) var<storage, read_write> output: array<f32>;
@group(0) @binding(4) var<storage, read_write> row_stats: array<f32>;
@group(0) @binding(5) var<storage, read> params: Params;

@compute @workgroup_size(64)
fn row_sum(@builtin(global_invocation_id) gid: vec3<u32>,
           @builtin(num_workgroups) groups: vec3<u32>) {
  let row = gid.x + gid.y * groups.x * 64u;
  if (row >= params.rows) { return; }
  let part = loop_part(0u, params.width);
  if (!part.has_work) { return; }
  let base = row * params.width;
  var sum = select(row_stats[2u * row], 0.0, part.first);
  for (var k = part.start; k < part.stop; k = k + 1u) { sum = sum + x[base + k]; }
  row_stats[2u * row] = sum;
}

@compute @workgroup_size(64)
fn row_squares(@builtin(global_invocation_id) gid: vec3<u32>,
               @builtin(num_workgroups) groups: vec3<u32>) {
  let row = gid.x + gid.y * groups.x * 64u;
  if (row >= params.rows) { return; }
  let part = loop_part(0u, params.width);
  if (!part.has_work) { return; }
  let base = row * params.width;
  let mean = row_stats[2u * row] / f32(params.width);
  var squares = select(row_stats[2u * row + 1u], 0.0, part.first);
  for (var k = part.start; k < part.stop; k = k + 1u) {
    let d = x[base + k] - mean;
    squares = squares + d * d;
  }
  row_stats[2u * row + 1u] = squares;
}

@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
  let i = gid.x + gid.y * groups.x * 64u;
  if (i >= params.len) { return; }
  let row = i / params.width;
  let col = i % params.width;
  let mean = row_stats[2u * row] / f32(params.width);
  let variance = row_stats[2u * row + 1u] / f32(params.width);
  output[i] = (x[i] - mean) / sqrt(variance + 1e-5) * gamma[col] + beta[col];
}
)";

// Per-row stochastic gradient descent, one sequential invocation per dispatch. The position in
// the training (epoch, row, phase, unit, input) and the values that span steps live in `cursor`
// and `state`, so each dispatch takes at most CHUNK_STEPS loop iterations and the next continues
// where it stopped. Per row: phase 0 sums each hidden unit's input from its bias, phase 1 sums the
// prediction from the output bias and moves the output bias, phase 2 moves each unit's output
// weight and bias and then its input weights. Every step uses the parameters from before the
// row's update, the input-side step the unit's output weight from before its own update.
// state: the running sum, the error gradient g, the unit's delta, then one pre-activation per
// hidden unit.
constexpr std::string_view tanh_mlp_wgsl = R"(
struct Config { rows: u32, input_size: u32, hidden_size: u32, epochs: u32, learning_rate: f32 }
struct Cursor { epoch: u32, row: u32, phase: u32, unit: u32, input: u32 }
@group(0) @binding(0) var<storage, read> inputs: array<f32>;
@group(0) @binding(1) var<storage, read> targets: array<f32>;
@group(0) @binding(2) var<storage, read_write> p: array<f32>;
@group(0) @binding(3) var<storage, read> config: Config;
@group(0) @binding(4) var<storage, read_write> state: array<f32>;
@group(0) @binding(5) var<storage, read_write> cursor: Cursor;

@compute @workgroup_size(1)
fn main() {
  let n = config.input_size;
  let hidden = config.hidden_size;
  let b1 = hidden * n;
  let w2 = b1 + hidden;
  let b2 = w2 + hidden;
  let lr = config.learning_rate;
  var c = cursor;
  var sum = state[0];
  var g = state[1];
  var delta = state[2];
  // One unit of budget per iteration of either loop; every pass of the outer loop runs at least
  // one inner step, so a step that starts a unit or a row never repeats in the next dispatch.
  var budget = CHUNK_STEPS;
  loop {
    if (c.epoch >= config.epochs || budget < 2u) { break; }
    budget = budget - 1u;
    let x = c.row * n;
    if (c.phase == 0u) {
      if (c.input == 0u) { sum = p[b1 + c.unit]; }
      let w = c.unit * n;
      let stop = c.input + min(n - c.input, budget);
      for (var k = c.input; k < stop; k = k + 1u) { sum = sum + p[w + k] * inputs[x + k]; }
      budget = budget - (stop - c.input);
      c.input = stop;
      if (c.input == n) {
        state[3u + c.unit] = sum;
        c.input = 0u;
        c.unit = c.unit + 1u;
        if (c.unit == hidden) {
          c.unit = 0u;
          c.phase = 1u;
        }
      }
    } else if (c.phase == 1u) {
      if (c.unit == 0u) { sum = p[b2]; }
      let stop = c.unit + min(hidden - c.unit, budget);
      for (var k = c.unit; k < stop; k = k + 1u) { sum = sum + tanh(state[3u + k]) * p[w2 + k]; }
      budget = budget - (stop - c.unit);
      c.unit = stop;
      if (c.unit == hidden) {
        g = 2.0 * (sum - targets[c.row]);
        p[b2] = p[b2] - lr * g;
        c.unit = 0u;
        c.phase = 2u;
      }
    } else {
      if (c.input == 0u) {
        let a = tanh(state[3u + c.unit]);
        let w_old = p[w2 + c.unit];
        p[w2 + c.unit] = w_old - (lr * g) * a;
        delta = ((1.0 - a * a) * (g * w_old)) * lr;
        p[b1 + c.unit] = p[b1 + c.unit] - delta;
      }
      let w = c.unit * n;
      let stop = c.input + min(n - c.input, budget);
      for (var k = c.input; k < stop; k = k + 1u) { p[w + k] = p[w + k] - inputs[x + k] * delta; }
      budget = budget - (stop - c.input);
      c.input = stop;
      if (c.input == n) {
        c.input = 0u;
        c.unit = c.unit + 1u;
        if (c.unit == hidden) {
          c.unit = 0u;
          c.phase = 0u;
          c.row = c.row + 1u;
          if (c.row == config.rows) {
            c.row = 0u;
            c.epoch = c.epoch + 1u;
          }
        }
      }
    }
  }
  cursor = c;
  state[0] = sum;
  state[1] = g;
  state[2] = delta;
}
)";

// a * b and a + b, or the largest count when they do not fit: such a training could never
// finish, and the check after the run would report it unfinished.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Dispatches that take `epochs` epochs through: each dispatch runs at least CHUNK_STEPS - 2 loop
// iterations of the training unless it finishes, one more when it splits a unit's loop.
std::uint64_t tanh_mlp_chunks(std::size_t rows, std::size_t input_size, std::size_t hidden_size,
                              std::size_t epochs) {
  const std::uint64_t units = saturating_product(hidden_size, input_size + 1);
  const std::uint64_t per_row = saturating_sum(saturating_product(units, 2), saturating_sum(hidden_size, 1));
  const std::uint64_t iterations = saturating_product(saturating_product(per_row, rows), epochs);
  return saturating_sum(detail::workgroups_for(iterations, detail::chunk_steps - 2), 1);
}

}  // namespace

void adamw(std::span<float> parameters, std::span<float> first_moments, std::span<float> second_moments,
           std::span<const float> gradients, float learning_rate, float weight_decay, std::uint32_t step) {
  detail::require_shared_device();
  const std::size_t len = parameters.size();
  const std::uint32_t params[] = {u32(len), step, detail::float_field(learning_rate),
                                  detail::float_field(weight_decay)};
  const Binding bindings[] = {
      detail::generic_in_place("adamw-p", parameters),
      detail::generic_in_place("adamw-m", first_moments),
      detail::generic_in_place("adamw-v", second_moments),
      detail::generic_input("adamw-g", gradients),
      detail::parameter_block("adamw-params", params),
  };
  const ReadBack read_backs[] = {{0, len}, {1, len}, {2, len}};
  auto results = detail::run_kernel(generic_launch("webgpu-adamw", adamw_wgsl, len), bindings, read_backs);
  // Only a complete set of results replaces the caller's state.
  std::copy(results[0].begin(), results[0].end(), parameters.begin());
  std::copy(results[1].begin(), results[1].end(), first_moments.begin());
  std::copy(results[2].begin(), results[2].end(), second_moments.begin());
}

std::vector<float> layer_norm(std::span<const float> input, std::size_t rows, std::size_t width,
                              std::span<const float> gamma, std::span<const float> beta) {
  detail::require_shared_device();
  const std::size_t len = rows * width;
  const std::uint32_t params[] = {u32(rows), u32(width), u32(len)};
  const Binding bindings[] = {
      detail::generic_input("ln-x", input),
      detail::generic_input("ln-g", gamma),
      detail::generic_input("ln-b", beta),
      detail::generic_output("ln-out", len),
      detail::generic_output("ln-row-stats", 2 * rows),
      detail::parameter_block("ln-params", params),
  };
  const ReadBack read_backs[] = {{3, len}};
  Launch launch = generic_launch("webgpu-layer-norm", layer_norm_wgsl, len);
  const std::uint64_t chunks = detail::chunks_for(width);
  launch.stages.insert(launch.stages.begin(), {detail::spread_stage(rows, chunks, "row_sum"),
                                               detail::spread_stage(rows, chunks, "row_squares")});
  auto results = detail::run_kernel(launch, bindings, read_backs);
  return std::move(results[0]);
}

void train_tanh_mlp(std::span<const float> inputs, std::size_t rows, std::size_t input_size,
                    std::span<const float> targets, std::size_t hidden_size, float learning_rate,
                    std::size_t epochs, std::span<float> parameters) {
  detail::require_shared_device();
  // The epoch count travels as 32 bits; a longer training runs as consecutive runs that carry
  // the parameters over, which is the same sequential descent.
  constexpr std::size_t max_epochs_per_run = std::numeric_limits<std::uint32_t>::max();
  constexpr std::size_t cursor_fields = 5;
  std::vector<float> current(parameters.begin(), parameters.end());
  std::size_t remaining = epochs;
  do {
    const std::size_t chunk = std::min(remaining, max_epochs_per_run);
    const std::uint32_t config[] = {u32(rows), u32(input_size), u32(hidden_size), u32(chunk),
                                    detail::float_field(learning_rate)};
    const Binding bindings[] = {
        detail::generic_input("tanh-mlp-inputs", inputs),
        detail::generic_input("tanh-mlp-targets", targets),
        detail::generic_in_place("tanh-mlp-parameters", std::span<const float>(current)),
        detail::parameter_block("tanh-mlp-config", config),
        detail::generic_output("tanh-mlp-state", 3 + hidden_size),
        detail::generic_output("tanh-mlp-cursor", cursor_fields),
    };
    const ReadBack read_backs[] = {{2, current.size()}, {5, cursor_fields}};
    Launch launch = single_invocation("webgpu-tanh-mlp", tanh_mlp_wgsl);
    launch.stages[0].chunks = tanh_mlp_chunks(rows, input_size, hidden_size, chunk);
    auto results = detail::run_kernel(launch, bindings, read_backs);
    // Parameters of a training that stopped early would look like a finished one's.
    const std::uint32_t epochs_run = std::bit_cast<std::uint32_t>(results[1][0]);
    if (epochs_run != chunk) {
      throw AcceleratorError("WebGPU kernel webgpu-tanh-mlp ran " + std::to_string(epochs_run) + " of " +
                             std::to_string(chunk) + " epochs");
    }
    current = std::move(results[0]);
    remaining -= chunk;
  } while (remaining > 0);
  std::copy(current.begin(), current.end(), parameters.begin());
}

}  // namespace vantrel::accel::webgpu

#endif  // VANTREL_HAVE_WGPU_NATIVE
