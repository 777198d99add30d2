#if defined(VANTREL_HAVE_WGPU_NATIVE)

// AdamW, layer normalisation and tanh-MLP training through the generic runner.

#include <algorithm>
#include <limits>

#include "device.hpp"
#include "runner.hpp"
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

constexpr std::string_view layer_norm_wgsl = R"(
struct Params { rows: u32, width: u32, len: u32 }
@group(0) @binding(0) var<storage, read> x: array<f32>;
@group(0) @binding(1) var<storage, read> gamma: array<f32>;
@group(0) @binding(2) var<storage, read> beta: array<f32>;
@group(0) @binding(3) var<storage, read_write> output: array<f32>;
@group(0) @binding(4) var<storage, read> params: Params;

@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
  let i = gid.x + gid.y * groups.x * 64u;
  if (i >= params.len) { return; }
  let row = i / params.width;
  let col = i % params.width;
  let base = row * params.width;
  var sum = 0.0;
  for (var k = 0u; k < params.width; k = k + 1u) { sum = sum + x[base + k]; }
  let mean = sum / f32(params.width);
  var squares = 0.0;
  for (var k = 0u; k < params.width; k = k + 1u) {
    let d = x[base + k] - mean;
    squares = squares + d * d;
  }
  let variance = squares / f32(params.width);
  output[i] = (x[i] - mean) / sqrt(variance + 1e-5) * gamma[col] + beta[col];
}
)";

constexpr std::string_view tanh_mlp_wgsl = R"(
struct Config { rows: u32, input_size: u32, hidden_size: u32, epochs: u32, learning_rate: f32 }
@group(0) @binding(0) var<storage, read> inputs: array<f32>;
@group(0) @binding(1) var<storage, read> targets: array<f32>;
@group(0) @binding(2) var<storage, read_write> p: array<f32>;
@group(0) @binding(3) var<storage, read> config: Config;

fn hidden_sum(h: u32, row: u32) -> f32 {
  let b1 = config.hidden_size * config.input_size;
  var v = p[b1 + h];
  for (var i = 0u; i < config.input_size; i = i + 1u) {
    v = v + p[h * config.input_size + i] * inputs[row * config.input_size + i];
  }
  return v;
}

@compute @workgroup_size(1)
fn main() {
  let b1 = config.hidden_size * config.input_size;
  let w2 = b1 + config.hidden_size;
  let b2 = w2 + config.hidden_size;
  let lr = config.learning_rate;
  for (var epoch = 0u; epoch < config.epochs; epoch = epoch + 1u) {
    for (var row = 0u; row < config.rows; row = row + 1u) {
      var prediction = p[b2];
      for (var h = 0u; h < config.hidden_size; h = h + 1u) {
        prediction = prediction + tanh(hidden_sum(h, row)) * p[w2 + h];
      }
      let eg = 2.0 * (prediction - targets[row]);
      p[b2] = p[b2] - lr * eg;
      for (var h = 0u; h < config.hidden_size; h = h + 1u) {
        let a = tanh(hidden_sum(h, row));
        let old = p[w2 + h];
        p[w2 + h] = old - lr * eg * a;
        let g = eg * old * (1.0 - a * a);
        p[b1 + h] = p[b1 + h] - lr * g;
        for (var i = 0u; i < config.input_size; i = i + 1u) {
          p[h * config.input_size + i] = p[h * config.input_size + i] - lr * g * inputs[row * config.input_size + i];
        }
      }
    }
  }
}
)";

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
      detail::parameter_block("ln-params", params),
  };
  const ReadBack read_backs[] = {{3, len}};
  auto results = detail::run_kernel(generic_launch("webgpu-layer-norm", layer_norm_wgsl, len), bindings,
                                    read_backs);
  return std::move(results[0]);
}

void train_tanh_mlp(std::span<const float> inputs, std::size_t rows, std::size_t input_size,
                    std::span<const float> targets, std::size_t hidden_size, float learning_rate,
                    std::size_t epochs, std::span<float> parameters) {
  detail::require_shared_device();
  // The epoch count travels as 32 bits; a longer training runs as consecutive dispatches that
  // carry the parameters over, which is the same sequential descent.
  constexpr std::size_t max_epochs_per_dispatch = std::numeric_limits<std::uint32_t>::max();
  std::vector<float> current(parameters.begin(), parameters.end());
  std::size_t remaining = epochs;
  do {
    const std::size_t chunk = std::min(remaining, max_epochs_per_dispatch);
    const std::uint32_t config[] = {u32(rows), u32(input_size), u32(hidden_size), u32(chunk),
                                    detail::float_field(learning_rate)};
    const Binding bindings[] = {
        detail::generic_input("tanh-mlp-inputs", inputs),
        detail::generic_input("tanh-mlp-targets", targets),
        detail::generic_in_place("tanh-mlp-parameters", std::span<const float>(current)),
        detail::parameter_block("tanh-mlp-config", config),
    };
    const ReadBack read_backs[] = {{2, current.size()}};
    auto results = detail::run_kernel(single_invocation("webgpu-tanh-mlp", tanh_mlp_wgsl), bindings,
                                      read_backs);
    current = std::move(results[0]);
    remaining -= chunk;
  } while (remaining > 0);
  std::copy(current.begin(), current.end(), parameters.begin());
}

}  // namespace vantrel::accel::webgpu

#endif  // VANTREL_HAVE_WGPU_NATIVE
