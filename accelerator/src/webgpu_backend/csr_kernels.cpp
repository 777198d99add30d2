#if defined(VANTREL_HAVE_WGPU_NATIVE)

// CSR diffusion and the row softmax, with their backward passes, through the generic runner.
// Rows may be longer than one invocation may loop: every per-row loop runs in chunks, its partial
// sum carried between dispatches (chunked_loops.hpp).

#include <algorithm>
#include <initializer_list>
#include <string>

#include "chunked_loops.hpp"
#include "csr_transpose.hpp"
#include "device.hpp"
#include "runner.hpp"
#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::webgpu {
namespace {

using detail::Binding;
using detail::Launch;
using detail::ReadBack;
using detail::chunks_for;
using detail::spread_stage;
using detail::u32;

constexpr std::string_view diffusion_wgsl = R"(
struct Params { nodes: u32, channels: u32, len: u32 }
@group(0) @binding(0) var<storage, read> indptr: array<u32>;
@group(0) @binding(1) var<storage, read> indices: array<u32>;
@group(0) @binding(2) var<storage, read> weights: array<f32>;
@group(0) @binding(3) var<storage, read> values: array<f32>;
@group(0) @binding(4) var<storage, read_write> output: array<f32>;
@group(0) @binding(5) var<storage, read> params: Params;

@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
  let i = gid.x + gid.y * groups.x * 64u;
  if (i >= params.len) { return; }
  let channel = i % params.channels;
  let node = (i / params.channels) % params.nodes;
  let batch = i / (params.nodes * params.channels);
  let part = loop_part(indptr[node], indptr[node + 1u]);
  if (!part.has_work) { return; }
  var acc = select(output[i], 0.0, part.first);
  for (var e = part.start; e < part.stop; e = e + 1u) {
    acc = acc + weights[e] * values[(batch * params.nodes + indices[e]) * params.channels + channel];
  }
  output[i] = acc;
}
)";

// The row of an edge by binary search over indptr (at most 32 steps): the last row starting at
// or before it, which is the non-empty row holding it.
constexpr std::string_view row_of_wgsl = R"(
fn row_of(e: u32, rows: u32) -> u32 {
  var low = 0u;
  var high = rows;
  loop {
    if (high - low <= 1u) { break; }
    let middle = low + (high - low) / 2u;
    if (indptr[middle] <= e) { low = middle; } else { high = middle; }
  }
  return low;
}
)";

// The weight gradient of edge e sums over every batch and channel; the value gradient is the
// diffusion over the transposed graph (csr_diffusion_backward below).
constexpr std::string_view edge_gradient_main_wgsl = R"(
struct Params { nodes: u32, channels: u32, edges: u32, batches: u32 }
@group(0) @binding(0) var<storage, read> indptr: array<u32>;
@group(0) @binding(1) var<storage, read> indices: array<u32>;
@group(0) @binding(2) var<storage, read> values: array<f32>;
@group(0) @binding(3) var<storage, read> grad: array<f32>;
@group(0) @binding(4) var<storage, read_write> edge_grad: array<f32>;
@group(0) @binding(5) var<storage, read> params: Params;

@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
  let e = gid.x + gid.y * groups.x * 64u;
  if (e >= params.edges) { return; }
  let part = loop_part(0u, params.batches * params.channels);
  if (!part.has_work) { return; }
  let r = row_of(e, params.nodes);
  let src = indices[e];
  var b = part.start / params.channels;
  var c = part.start % params.channels;
  var acc = select(edge_grad[e], 0.0, part.first);
  for (var k = part.start; k < part.stop; k = k + 1u) {
    acc = acc + grad[(b * params.nodes + r) * params.channels + c] *
                values[(b * params.nodes + src) * params.channels + c];
    c = c + 1u;
    if (c == params.channels) {
      c = 0u;
      b = b + 1u;
    }
  }
  edge_grad[e] = acc;
}
)";

// The row softmax: the rows' maxima, then their sums of exponentials, each in chunks over the
// row, then one invocation per edge. row_stats holds (maximum, sum) per row.
constexpr std::string_view row_softmax_main_wgsl = R"(
struct Params { rows: u32, len: u32 }
@group(0) @binding(0) var<storage, read> indptr: array<u32>;
@group(0) @binding(1) var<storage, read> values: array<f32>;
@group(0) @binding(2) var<storage, read_write> output: array<f32>;
@group(0) @binding(3) var<storage, read_write> row_stats: array<f32>;
@group(0) @binding(4) var<storage, read> params: Params;

@compute @workgroup_size(64)
fn row_maximum(@builtin(global_invocation_id) gid: vec3<u32>,
               @builtin(num_workgroups) groups: vec3<u32>) {
  let r = gid.x + gid.y * groups.x * 64u;
  if (r >= params.rows) { return; }
  let part = loop_part(indptr[r], indptr[r + 1u]);
  if (!part.has_work) { return; }
  var maximum = select(row_stats[2u * r], -3.402823e38, part.first);
  for (var k = part.start; k < part.stop; k = k + 1u) { maximum = max(maximum, values[k]); }
  row_stats[2u * r] = maximum;
}

@compute @workgroup_size(64)
fn row_sum(@builtin(global_invocation_id) gid: vec3<u32>,
           @builtin(num_workgroups) groups: vec3<u32>) {
  let r = gid.x + gid.y * groups.x * 64u;
  if (r >= params.rows) { return; }
  let part = loop_part(indptr[r], indptr[r + 1u]);
  if (!part.has_work) { return; }
  let maximum = row_stats[2u * r];
  var denominator = select(row_stats[2u * r + 1u], 0.0, part.first);
  for (var k = part.start; k < part.stop; k = k + 1u) { denominator = denominator + exp(values[k] - maximum); }
  row_stats[2u * r + 1u] = denominator;
}

@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
  let e = gid.x + gid.y * groups.x * 64u;
  if (e >= params.len) { return; }
  let r = row_of(e, params.rows);
  output[e] = exp(values[e] - row_stats[2u * r]) / row_stats[2u * r + 1u];
}
)";

// The row-softmax backward pass: the rows' dot products of outputs and gradients in chunks, then
// one invocation per edge. row_stats holds the dot product at 2 * row.
constexpr std::string_view row_softmax_backward_main_wgsl = R"(
struct Params { rows: u32, len: u32 }
@group(0) @binding(0) var<storage, read> indptr: array<u32>;
@group(0) @binding(1) var<storage, read> values: array<f32>;
@group(0) @binding(2) var<storage, read> extra: array<f32>;
@group(0) @binding(3) var<storage, read_write> output: array<f32>;
@group(0) @binding(4) var<storage, read_write> row_stats: array<f32>;
@group(0) @binding(5) var<storage, read> params: Params;

@compute @workgroup_size(64)
fn row_dot(@builtin(global_invocation_id) gid: vec3<u32>,
           @builtin(num_workgroups) groups: vec3<u32>) {
  let r = gid.x + gid.y * groups.x * 64u;
  if (r >= params.rows) { return; }
  let part = loop_part(indptr[r], indptr[r + 1u]);
  if (!part.has_work) { return; }
  var dot_product = select(row_stats[2u * r], 0.0, part.first);
  for (var k = part.start; k < part.stop; k = k + 1u) { dot_product = dot_product + values[k] * extra[k]; }
  row_stats[2u * r] = dot_product;
}

@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
  let e = gid.x + gid.y * groups.x * 64u;
  if (e >= params.len) { return; }
  let r = row_of(e, params.rows);
  output[e] = values[e] * (extra[e] - row_stats[2u * r]);
}
)";

const std::string& edge_gradient_wgsl() {
  static const std::string source = std::string(row_of_wgsl) + std::string(edge_gradient_main_wgsl);
  return source;
}
const std::string& row_softmax_wgsl() {
  static const std::string source = std::string(row_of_wgsl) + std::string(row_softmax_main_wgsl);
  return source;
}
const std::string& row_softmax_backward_wgsl() {
  static const std::string source = std::string(row_of_wgsl) + std::string(row_softmax_backward_main_wgsl);
  return source;
}

// Edges of the longest row.
std::uint64_t longest_row(std::span<const std::uint32_t> indptr) {
  std::uint64_t longest = 0;
  for (std::size_t r = 0; r + 1 < indptr.size(); ++r) {
    longest = std::max<std::uint64_t>(longest, indptr[r + 1] - indptr[r]);
  }
  return longest;
}

// Diffusion under the given labels: buffers `prefix`-indptr, ... and the kernel `label`.
std::vector<float> diffuse(const std::string& label, const std::string& prefix, std::span<const std::uint32_t> indptr,
                           std::span<const std::uint32_t> indices, std::span<const float> weights,
                           std::size_t channels, std::span<const float> values) {
  const std::size_t nodes = indptr.size() - 1;
  const std::uint32_t params[] = {u32(nodes), u32(channels), u32(values.size())};
  const Binding bindings[] = {
      detail::generic_input(prefix + "-indptr", indptr),
      detail::generic_input(prefix + "-indices", indices),
      detail::generic_input(prefix + "-weights", weights),
      detail::generic_input(prefix + "-values", values),
      detail::generic_output(prefix + "-output", values.size()),
      detail::parameter_block(prefix + "-params", params),
  };
  const ReadBack read_backs[] = {{4, values.size()}};
  Launch launch = detail::generic_launch(label, diffusion_wgsl, values.size());
  launch.stages[0].chunks = chunks_for(longest_row(indptr));
  auto results = detail::run_kernel(launch, bindings, read_backs);
  return std::move(results[0]);
}

// The row softmax and its backward pass share one shape: per-row stages in chunks over the rows,
// then one invocation per edge; the backward variant binds the gradient as an extra array.
std::vector<float> run_row_kernel(std::span<const std::uint32_t> indptr, std::span<const float> values,
                                  const std::span<const float>* extra, std::string_view wgsl,
                                  std::initializer_list<const char*> row_stages) {
  detail::require_shared_device();
  const std::size_t rows = indptr.size() - 1;
  const std::uint32_t params[] = {u32(rows), u32(values.size())};
  std::vector<Binding> bindings;
  bindings.push_back(detail::generic_input("row-indptr", indptr));
  bindings.push_back(detail::generic_input("row-values", values));
  if (extra != nullptr) bindings.push_back(detail::generic_input("row-extra", *extra));
  bindings.push_back(detail::generic_output("row-output", values.size()));
  bindings.push_back(detail::generic_output("row-stats", 2 * rows));
  bindings.push_back(detail::parameter_block("row-params", params));
  const ReadBack read_backs[] = {{bindings.size() - 3, values.size()}};
  Launch launch;
  launch.module_label = "webgpu-row-kernel";
  launch.wgsl = wgsl;
  const std::uint64_t chunks = chunks_for(longest_row(indptr));
  for (const char* stage : row_stages) launch.stages.push_back(spread_stage(rows, chunks, stage));
  launch.stages.push_back(spread_stage(values.size()));
  auto results = detail::run_kernel(launch, bindings, read_backs);
  return std::move(results[0]);
}

}  // namespace

std::vector<float> csr_diffusion(std::span<const std::uint32_t> indptr, std::span<const std::uint32_t> indices,
                                 std::span<const float> weights, std::size_t channels,
                                 std::span<const float> values) {
  detail::require_shared_device();
  return diffuse("webgpu-csr-diffusion", "webgpu-csr", indptr, indices, weights, channels, values);
}

CsrDiffusionGradients csr_diffusion_backward(std::span<const std::uint32_t> indptr,
                                             std::span<const std::uint32_t> indices,
                                             std::span<const float> weights, std::size_t channels,
                                             std::span<const float> values,
                                             std::span<const float> output_gradient) {
  detail::require_shared_device();
  const std::size_t nodes = indptr.size() - 1;
  const std::size_t batches = values.empty() ? 0 : values.size() / (channels * nodes);
  const CsrGraph transposed = transpose_csr(indptr, indices, weights);
  std::vector<float> value_gradient = diffuse("webgpu-csr-backward", "csr-bwd", transposed.indptr,
                                              transposed.indices, transposed.weights, channels, output_gradient);

  const std::uint32_t params[] = {u32(nodes), u32(channels), u32(weights.size()), u32(batches)};
  const Binding bindings[] = {
      detail::generic_input("csr-bwd-indptr", indptr),
      detail::generic_input("csr-bwd-indices", indices),
      detail::generic_input("csr-bwd-values", values),
      detail::generic_input("csr-bwd-grad", output_gradient),
      detail::generic_output("csr-bwd-edge", weights.size()),
      detail::parameter_block("csr-bwd-params", params),
  };
  const ReadBack read_backs[] = {{4, weights.size()}};
  Launch launch = detail::generic_launch("webgpu-csr-backward", edge_gradient_wgsl(), weights.size());
  launch.stages[0].chunks = chunks_for(static_cast<std::uint64_t>(batches) * channels);
  auto results = detail::run_kernel(launch, bindings, read_backs);
  return CsrDiffusionGradients{std::move(value_gradient), std::move(results[0])};
}

std::vector<float> csr_row_softmax(std::span<const std::uint32_t> indptr, std::span<const float> logits) {
  return run_row_kernel(indptr, logits, nullptr, row_softmax_wgsl(), {"row_maximum", "row_sum"});
}

std::vector<float> csr_row_softmax_backward(std::span<const std::uint32_t> indptr,
                                            std::span<const float> probabilities,
                                            std::span<const float> output_gradient) {
  return run_row_kernel(indptr, probabilities, &output_gradient, row_softmax_backward_wgsl(), {"row_dot"});
}

}  // namespace vantrel::accel::webgpu

#endif  // VANTREL_HAVE_WGPU_NATIVE
