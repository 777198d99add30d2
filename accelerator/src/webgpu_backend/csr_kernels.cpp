#if defined(VANTREL_HAVE_WGPU_NATIVE)

// CSR diffusion and the row softmax, with their backward passes, through the generic runner.

#include "device.hpp"
#include "runner.hpp"
#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::webgpu {
namespace {

using detail::Binding;
using detail::Launch;
using detail::ReadBack;
using detail::generic_launch;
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
  var acc = 0.0;
  for (var e = indptr[node]; e < indptr[node + 1u]; e = e + 1u) {
    acc = acc + weights[e] * values[(batch * params.nodes + indices[e]) * params.channels + channel];
  }
  output[i] = acc;
}
)";

constexpr std::string_view diffusion_backward_wgsl = R"(
struct Params { nodes: u32, channels: u32, value_len: u32, edge_len: u32, batches: u32 }
@group(0) @binding(0) var<storage, read> indptr: array<u32>;
@group(0) @binding(1) var<storage, read> indices: array<u32>;
@group(0) @binding(2) var<storage, read> weights: array<f32>;
@group(0) @binding(3) var<storage, read> values: array<f32>;
@group(0) @binding(4) var<storage, read> grad: array<f32>;
@group(0) @binding(5) var<storage, read_write> input_grad: array<f32>;
@group(0) @binding(6) var<storage, read_write> edge_grad: array<f32>;
@group(0) @binding(7) var<storage, read> params: Params;

@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
  let i = gid.x + gid.y * groups.x * 64u;
  if (i < params.value_len) {
    let channel = i % params.channels;
    let src = (i / params.channels) % params.nodes;
    let batch = i / (params.nodes * params.channels);
    var acc = 0.0;
    for (var r = 0u; r < params.nodes; r = r + 1u) {
      for (var e = indptr[r]; e < indptr[r + 1u]; e = e + 1u) {
        if (indices[e] == src) {
          acc = acc + weights[e] * grad[(batch * params.nodes + r) * params.channels + channel];
        }
      }
    }
    input_grad[i] = acc;
  }
  if (i < params.edge_len) {
    var r = 0u;
    while (indptr[r + 1u] <= i) { r = r + 1u; }
    let src = indices[i];
    var acc = 0.0;
    for (var b = 0u; b < params.batches; b = b + 1u) {
      for (var c = 0u; c < params.channels; c = c + 1u) {
        acc = acc + grad[(b * params.nodes + r) * params.channels + c] *
                    values[(b * params.nodes + src) * params.channels + c];
      }
    }
    edge_grad[i] = acc;
  }
}
)";

constexpr std::string_view row_softmax_wgsl = R"(
struct Params { rows: u32, len: u32 }
@group(0) @binding(0) var<storage, read> indptr: array<u32>;
@group(0) @binding(1) var<storage, read> values: array<f32>;
@group(0) @binding(2) var<storage, read_write> output: array<f32>;
@group(0) @binding(3) var<storage, read> params: Params;

@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
  let e = gid.x + gid.y * groups.x * 64u;
  if (e >= params.len) { return; }
  var r = 0u;
  while (indptr[r + 1u] <= e) { r = r + 1u; }
  let row_start = indptr[r];
  let row_end = indptr[r + 1u];
  var maximum = -3.402823e38;
  for (var k = row_start; k < row_end; k = k + 1u) { maximum = max(maximum, values[k]); }
  var denominator = 0.0;
  for (var k = row_start; k < row_end; k = k + 1u) { denominator = denominator + exp(values[k] - maximum); }
  output[e] = exp(values[e] - maximum) / denominator;
}
)";

constexpr std::string_view row_softmax_backward_wgsl = R"(
struct Params { rows: u32, len: u32 }
@group(0) @binding(0) var<storage, read> indptr: array<u32>;
@group(0) @binding(1) var<storage, read> values: array<f32>;
@group(0) @binding(2) var<storage, read> extra: array<f32>;
@group(0) @binding(3) var<storage, read_write> output: array<f32>;
@group(0) @binding(4) var<storage, read> params: Params;

@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
  let e = gid.x + gid.y * groups.x * 64u;
  if (e >= params.len) { return; }
  var r = 0u;
  while (indptr[r + 1u] <= e) { r = r + 1u; }
  var dot_product = 0.0;
  for (var k = indptr[r]; k < indptr[r + 1u]; k = k + 1u) {
    dot_product = dot_product + values[k] * extra[k];
  }
  output[e] = values[e] * (extra[e] - dot_product);
}
)";

// The row softmax and its backward pass share one shape: one invocation per edge, the row found
// by a scan of indptr; the backward variant binds the gradient as an extra array.
std::vector<float> run_row_kernel(std::span<const std::uint32_t> indptr, std::span<const float> values,
                                  const std::span<const float>* extra, std::string_view wgsl) {
  detail::require_shared_device();
  const std::size_t rows = indptr.size() - 1;
  const std::uint32_t params[] = {u32(rows), u32(values.size())};
  std::vector<Binding> bindings;
  bindings.push_back(detail::generic_input("row-indptr", indptr));
  bindings.push_back(detail::generic_input("row-values", values));
  if (extra != nullptr) bindings.push_back(detail::generic_input("row-extra", *extra));
  bindings.push_back(detail::generic_output("row-output", values.size()));
  bindings.push_back(detail::parameter_block("row-params", params));
  const ReadBack read_backs[] = {{bindings.size() - 2, values.size()}};
  auto results = detail::run_kernel(generic_launch("webgpu-row-kernel", wgsl, values.size()), bindings,
                                    read_backs);
  return std::move(results[0]);
}

}  // namespace

std::vector<float> csr_diffusion(std::span<const std::uint32_t> indptr, std::span<const std::uint32_t> indices,
                                 std::span<const float> weights, std::size_t channels,
                                 std::span<const float> values) {
  detail::require_shared_device();
  const std::size_t nodes = indptr.size() - 1;
  const std::uint32_t params[] = {u32(nodes), u32(channels), u32(values.size())};
  const Binding bindings[] = {
      detail::generic_input("webgpu-csr-indptr", indptr),
      detail::generic_input("webgpu-csr-indices", indices),
      detail::generic_input("webgpu-csr-weights", weights),
      detail::generic_input("webgpu-csr-values", values),
      detail::generic_output("webgpu-csr-output", values.size()),
      detail::parameter_block("webgpu-csr-params", params),
  };
  const ReadBack read_backs[] = {{4, values.size()}};
  auto results = detail::run_kernel(generic_launch("webgpu-csr-diffusion", diffusion_wgsl, values.size()),
                                    bindings, read_backs);
  return std::move(results[0]);
}

CsrDiffusionGradients csr_diffusion_backward(std::span<const std::uint32_t> indptr,
                                             std::span<const std::uint32_t> indices,
                                             std::span<const float> weights, std::size_t channels,
                                             std::span<const float> values,
                                             std::span<const float> output_gradient) {
  detail::require_shared_device();
  const std::size_t nodes = indptr.size() - 1;
  const std::size_t batches = values.empty() ? 0 : values.size() / (channels * nodes);
  const std::uint32_t params[] = {u32(nodes), u32(channels), u32(values.size()), u32(weights.size()),
                                  u32(batches)};
  const Binding bindings[] = {
      detail::generic_input("csr-bwd-indptr", indptr),
      detail::generic_input("csr-bwd-indices", indices),
      detail::generic_input("csr-bwd-weights", weights),
      detail::generic_input("csr-bwd-values", values),
      detail::generic_input("csr-bwd-grad", output_gradient),
      detail::generic_output("csr-bwd-input", values.size()),
      detail::generic_output("csr-bwd-edge", weights.size()),
      detail::parameter_block("csr-bwd-params", params),
  };
  const ReadBack read_backs[] = {{5, values.size()}, {6, weights.size()}};
  auto results = detail::run_kernel(
      generic_launch("webgpu-csr-backward", diffusion_backward_wgsl, std::max(values.size(), weights.size())),
      bindings, read_backs);
  return CsrDiffusionGradients{std::move(results[0]), std::move(results[1])};
}

std::vector<float> csr_row_softmax(std::span<const std::uint32_t> indptr, std::span<const float> logits) {
  return run_row_kernel(indptr, logits, nullptr, row_softmax_wgsl);
}

std::vector<float> csr_row_softmax_backward(std::span<const std::uint32_t> indptr,
                                            std::span<const float> probabilities,
                                            std::span<const float> output_gradient) {
  return run_row_kernel(indptr, probabilities, &output_gradient, row_softmax_backward_wgsl);
}

}  // namespace vantrel::accel::webgpu

#endif  // VANTREL_HAVE_WGPU_NATIVE
