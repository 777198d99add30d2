#if defined(VANTREL_HAVE_WGPU_NATIVE)

// Evaluation and one training step of a scalar expression graph. The walks over the nodes are
// sequential: single invocations, each taking the next chunk of nodes (chunked_loops.hpp), so a
// graph of any size is walked whole. The optimizer step runs one invocation per parameter.

#include <algorithm>
#include <string>

#include "chunked_loops.hpp"
#include "device.hpp"
#include "runner.hpp"
#include "vantrel/accel/kernels.hpp"
#include "vantrel/accel/scalar_graph.hpp"

namespace vantrel::accel::webgpu {
namespace {

using detail::Binding;
using detail::Launch;
using detail::ReadBack;
using detail::chunks_for;
using detail::single_stage;
using detail::spread_stage;
using detail::u32;

// Forward rules shared by both kernels. NaN is detected on the bit pattern: the shader compiler
// may assume that x != x never holds.
constexpr std::string_view forward_wgsl = R"(
fn is_nan(x: f32) -> bool {
  return (bitcast<u32>(x) & 0x7fffffffu) > 0x7f800000u;
}

fn floored(x: f32) -> f32 {
  if (is_nan(x) || x < 1e-12) { return 1e-12; }
  return x;
}

fn is_binary(op: u32) -> bool {
  return op == 2u || op == 3u || op == 4u || op == 10u;
}

fn forward(op: u32, a: f32, b: f32, current: f32) -> f32 {
  var result = current;
  switch op {
    case 2u: { result = a + b; }
    case 3u: { result = a * b; }
    case 4u: { result = a / floored(b); }
    case 5u: { result = tanh(a); }
    case 6u: { result = exp(a); }
    case 7u: { result = sqrt(floored(a)); }
    case 8u: { result = sin(a); }
    case 9u: { result = 1.0 / (exp(-a) + 1.0); }
    case 10u: {
      if (is_nan(a)) {
        result = b;
      } else if (is_nan(b) || b <= a) {
        result = a;
      } else {
        result = b;
      }
    }
    case 11u: { result = a; }
    default: {}
  }
  return result;
}
)";

constexpr std::string_view evaluation_main_wgsl = R"(
struct Params { len: u32 }
@group(0) @binding(0) var<storage, read_write> values: array<f32>;
@group(0) @binding(1) var<storage, read> opcodes: array<u32>;
@group(0) @binding(2) var<storage, read> left: array<u32>;
@group(0) @binding(3) var<storage, read> right: array<u32>;
@group(0) @binding(4) var<storage, read> params: Params;

@compute @workgroup_size(1)
fn main() {
  let part = loop_part(0u, params.len);
  for (var i = part.start; i < part.stop; i = i + 1u) {
    let op = opcodes[i];
    if (op <= 1u) { continue; }
    let a = values[left[i]];
    var b = 0.0;
    if (is_binary(op)) { b = values[right[i]]; }
    values[i] = forward(op, a, b, values[i]);
  }
}
)";

// Three stages: the forward walk and the backward walk (from the last node down), each in
// chunks of nodes, then the optimizer step over the parameters.
constexpr std::string_view training_main_wgsl = R"(
struct Config {
  len: u32, loss: u32, parameter_len: u32, step: u32, learning_rate: f32, weight_decay: f32,
}
@group(0) @binding(0) var<storage, read_write> values: array<f32>;
@group(0) @binding(1) var<storage, read> graph: array<u32>;
@group(0) @binding(2) var<storage, read_write> p: array<f32>;
@group(0) @binding(3) var<storage, read_write> m: array<f32>;
@group(0) @binding(4) var<storage, read_write> v: array<f32>;
@group(0) @binding(5) var<storage, read_write> adjoint: array<f32>;
@group(0) @binding(6) var<storage, read_write> pgrad: array<f32>;
@group(0) @binding(7) var<storage, read> config: Config;

@compute @workgroup_size(1)
fn forward_walk() {
  let part = loop_part(0u, config.len);
  for (var i = part.start; i < part.stop; i = i + 1u) {
    let op = graph[4u * i];
    if (op == 1u) {
      values[i] = p[graph[4u * i + 3u]];
      continue;
    }
    if (op == 0u) { continue; }
    let a = values[graph[4u * i + 1u]];
    var b = 0.0;
    if (is_binary(op)) { b = values[graph[4u * i + 2u]]; }
    values[i] = forward(op, a, b, values[i]);
  }
}

@compute @workgroup_size(1)
fn backward_walk() {
  let part = loop_part(0u, config.len);
  if (part.first) { adjoint[config.loss] = 1.0; }
  for (var j = part.start; j < part.stop; j = j + 1u) {
    let k = config.len - 1u - j;
    let op = graph[4u * k];
    let g = adjoint[k];
    if (op == 0u) { continue; }
    if (op == 1u) {
      let slot = graph[4u * k + 3u];
      pgrad[slot] = pgrad[slot] + g;
      continue;
    }
    let l = graph[4u * k + 1u];
    let a = values[l];
    let y = values[k];
    switch op {
      case 2u: {
        let r = graph[4u * k + 2u];
        adjoint[l] = adjoint[l] + g;
        adjoint[r] = adjoint[r] + g;
      }
      case 3u: {
        let r = graph[4u * k + 2u];
        let b = values[r];
        adjoint[l] = adjoint[l] + b * g;
        adjoint[r] = adjoint[r] + g * a;
      }
      case 4u: {
        let r = graph[4u * k + 2u];
        let d = floored(values[r]);
        adjoint[l] = adjoint[l] + g / d;
        adjoint[r] = adjoint[r] - (g * a) / (d * d);
      }
      case 5u: { adjoint[l] = adjoint[l] + g * (1.0 - y * y); }
      case 6u: { adjoint[l] = adjoint[l] + g * y; }
      case 7u: { adjoint[l] = adjoint[l] + g / (max(y, 1e-12) * 2.0); }
      case 8u: { adjoint[l] = adjoint[l] + g * cos(a); }
      case 9u: { adjoint[l] = adjoint[l] + (g * y) * (1.0 - y); }
      case 10u: {
        let r = graph[4u * k + 2u];
        let b = values[r];
        if (b <= a) {
          adjoint[l] = adjoint[l] + g;
        } else {
          adjoint[r] = adjoint[r] + g;
        }
      }
      case 11u: { adjoint[l] = adjoint[l] + g; }
      default: {}
    }
  }
}

@compute @workgroup_size(64)
fn optimizer_step(@builtin(global_invocation_id) gid: vec3<u32>,
                  @builtin(num_workgroups) groups: vec3<u32>) {
  let j = gid.x + gid.y * groups.x * 64u;
  if (j >= config.parameter_len) { return; }
  let t = f32(config.step);
  let c1 = 1.0 - pow(0.9, t);
  let c2 = 1.0 - pow(0.999, t);
  let gradient = pgrad[j] + config.weight_decay * p[j];
  m[j] = 0.9 * m[j] + 0.1 * gradient;
  v[j] = 0.999 * v[j] + 0.001 * gradient * gradient;
  p[j] = p[j] - config.learning_rate * (m[j] / c1) / (sqrt(v[j] / c2) + 1e-8);
}
)";

const std::string& evaluation_wgsl() {
  static const std::string source = std::string(forward_wgsl) + std::string(evaluation_main_wgsl);
  return source;
}

const std::string& training_wgsl() {
  static const std::string source = std::string(forward_wgsl) + std::string(training_main_wgsl);
  return source;
}

// Four u32 per node: opcode, left operand, right operand, parameter slot.
std::vector<std::uint32_t> pack_scalar_graph_nodes(const ScalarGraphNodes& graph,
                                                   std::span<const std::uint32_t> slots) {
  std::vector<std::uint32_t> packed;
  packed.reserve(4 * graph.size());
  for (std::size_t i = 0; i < graph.size(); ++i) {
    packed.push_back(graph.opcodes[i]);
    packed.push_back(graph.left[i]);
    packed.push_back(graph.right[i]);
    packed.push_back(slots[i]);
  }
  return packed;
}

}  // namespace

std::vector<float> scalar_graph(const ScalarGraphNodes& graph) {
  const std::size_t n = graph.size();
  const std::vector<std::uint32_t> opcodes(graph.opcodes.begin(), graph.opcodes.end());
  detail::require_shared_device();
  const std::uint32_t params[] = {u32(n)};
  const Binding bindings[] = {
      detail::generic_in_place("scalar-values", graph.values),
      detail::generic_input("scalar-opcodes", std::span<const std::uint32_t>(opcodes)),
      detail::generic_input("scalar-left", graph.left),
      detail::generic_input("scalar-right", graph.right),
      detail::parameter_block("scalar-params", params),
  };
  const ReadBack read_backs[] = {{0, n}};
  Launch launch;
  launch.module_label = "webgpu-scalar-graph";
  launch.wgsl = evaluation_wgsl();
  launch.stages = {single_stage(chunks_for(n))};
  auto results = detail::run_kernel(launch, bindings, read_backs);
  return std::move(results[0]);
}

float scalar_graph_train_step(const ScalarGraphNodes& graph, const ScalarGraphTrainingState& state) {
  const std::size_t n = graph.size();
  const std::size_t parameter_len = state.parameters.size();
  const std::vector<std::uint32_t> packed = pack_scalar_graph_nodes(graph, state.parameter_slots);
  detail::require_shared_device();
  const std::uint32_t config[] = {u32(n),
                                  u32(state.loss_index),
                                  u32(parameter_len),
                                  state.step,
                                  detail::float_field(state.learning_rate),
                                  detail::float_field(state.weight_decay)};
  const Binding bindings[] = {
      detail::generic_in_place("sg-values", graph.values),
      detail::generic_input("sg-graph", std::span<const std::uint32_t>(packed)),
      detail::generic_in_place("sg-p", state.parameters),
      detail::generic_in_place("sg-m", state.first_moments),
      detail::generic_in_place("sg-v", state.second_moments),
      detail::generic_output("sg-grad", n),
      detail::generic_output("sg-pgrad", parameter_len),
      detail::parameter_block("sg-config", config),
  };
  const ReadBack read_backs[] = {{0, n}, {2, parameter_len}, {3, parameter_len}, {4, parameter_len}};
  Launch launch;
  launch.module_label = "webgpu-scalar-train";
  launch.wgsl = training_wgsl();
  launch.stages = {single_stage(chunks_for(n), "forward_walk"), single_stage(chunks_for(n), "backward_walk"),
                   spread_stage(parameter_len, 1, "optimizer_step")};
  auto results = detail::run_kernel(launch, bindings, read_backs);
  // Only a complete set of results replaces the caller's state.
  std::copy(results[1].begin(), results[1].end(), state.parameters.begin());
  std::copy(results[2].begin(), results[2].end(), state.first_moments.begin());
  std::copy(results[3].begin(), results[3].end(), state.second_moments.begin());
  return results[0][state.loss_index];
}

}  // namespace vantrel::accel::webgpu

#endif  // VANTREL_HAVE_WGPU_NATIVE
