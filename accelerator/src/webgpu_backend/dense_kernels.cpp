#if defined(VANTREL_HAVE_WGPU_NATIVE)

// Dense layer, affine scores, pair scores and the vector-add self-check: kernels with exact
// buffer sizes and their own object labels. Inputs may be wider than one invocation may loop:
// the sums over a row run in chunks, their partial value carried in the output between
// dispatches (chunked_loops.hpp).

#include <chrono>

#include "chunked_loops.hpp"
#include "device.hpp"
#include "runner.hpp"
#include "vantrel/accel/error.hpp"
#include "vantrel/accel/kernels.hpp"
#include "vantrel/accel/layout.hpp"

namespace vantrel::accel::webgpu {
namespace {

using detail::Binding;
using detail::Launch;
using detail::ReadBack;
using detail::u32;

constexpr std::string_view dense_wgsl = R"(
struct Params { rows: u32, cols: u32, out_dim: u32 }
@group(0) @binding(0) var<storage, read> features: array<f32>;
@group(0) @binding(1) var<storage, read> weights: array<f32>;
@group(0) @binding(2) var<storage, read> biases: array<f32>;
@group(0) @binding(3) var<storage, read_write> output: array<f32>;
@group(0) @binding(4) var<storage, read> params: Params;

@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  let row = gid.x;
  let o = gid.y;
  if (row >= params.rows || o >= params.out_dim) { return; }
  let part = loop_part(0u, params.cols);
  if (!part.has_work) { return; }
  var value = select(output[row * params.out_dim + o], biases[o], part.first);
  for (var col = part.start; col < part.stop; col = col + 1u) {
    value = value + features[row * params.cols + col] * weights[col * params.out_dim + o];
  }
  output[row * params.out_dim + o] = value;
}
)";

constexpr std::string_view affine_wgsl = R"(
struct Params { rows: u32, cols: u32 }
@group(0) @binding(0) var<storage, read> features: array<f32>;
@group(0) @binding(1) var<storage, read> means: array<f32>;
@group(0) @binding(2) var<storage, read> weights: array<f32>;
@group(0) @binding(3) var<storage, read> intercepts: array<f32>;
@group(0) @binding(4) var<storage, read_write> output: array<f32>;
@group(0) @binding(5) var<storage, read> params: Params;

@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
  let row = gid.x + gid.y * groups.x * 64u;
  if (row >= params.rows) { return; }
  let part = loop_part(0u, params.cols);
  if (!part.has_work) { return; }
  var score = select(output[row], intercepts[row], part.first);
  for (var col = part.start; col < part.stop; col = col + 1u) {
    score = score + (features[row * params.cols + col] - means[col]) * weights[col];
  }
  output[row] = score;
}
)";

constexpr std::string_view pair_wgsl = R"(
struct Params { pairs: u32, dim: u32 }
@group(0) @binding(0) var<storage, read> embeddings: array<f32>;
@group(0) @binding(1) var<storage, read> indices: array<u32>;
@group(0) @binding(2) var<storage, read_write> output: array<f32>;
@group(0) @binding(3) var<storage, read> params: Params;

@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
  let p = gid.x + gid.y * groups.x * 64u;
  if (p >= params.pairs) { return; }
  let src = indices[2u * p];
  let tgt = indices[2u * p + 1u];
  let part = loop_part(0u, params.dim);
  if (!part.has_work) { return; }
  // The dot product stays in the output until its last chunk replaces it with its sigmoid.
  var score = select(output[p], 0.0, part.first);
  for (var col = part.start; col < part.stop; col = col + 1u) {
    score = score + embeddings[src * params.dim + col] * embeddings[tgt * params.dim + col];
  }
  output[p] = select(score, 1.0 / (1.0 + exp(-score)), part.last);
}
)";

constexpr std::string_view vector_add_wgsl = R"(
struct Params { len: u32 }
@group(0) @binding(0) var<storage, read> left: array<f32>;
@group(0) @binding(1) var<storage, read> right: array<f32>;
@group(0) @binding(2) var<storage, read_write> output: array<f32>;
@group(0) @binding(3) var<storage, read> params: Params;

@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
  let idx = gid.x + gid.y * groups.x * 64u;
  if (idx >= params.len) { return; }
  output[idx] = left[idx] + right[idx];
}
)";

// `steps`: the longest loop of one invocation.
Launch explicit_launch(const char* module_label, const char* prefix, std::string_view wgsl,
                       std::uint64_t groups_x, std::uint64_t steps, std::uint64_t groups_y = 1,
                       bool foldable = true) {
  Launch launch;
  launch.module_label = module_label;
  launch.object_prefix = prefix;
  launch.suffixed_labels = true;
  launch.wgsl = wgsl;
  detail::Stage stage;
  stage.workgroups_x = groups_x;
  stage.workgroups_y = groups_y;
  stage.foldable = foldable;
  stage.chunks = detail::chunks_for(steps);
  launch.stages.push_back(stage);
  return launch;
}

// One dense dispatch over a block of rows that fits the device limits.
std::vector<float> dense_block(std::span<const float> features, std::size_t rows, std::size_t cols,
                               std::span<const float> weights, std::span<const float> biases) {
  const std::size_t out_dim = biases.size();
  const std::uint32_t params[] = {u32(rows), u32(cols), u32(out_dim)};
  const Binding bindings[] = {
      detail::exact_input("webgpu-dense-features", features),
      detail::exact_input("webgpu-dense-weights", weights),
      detail::exact_input("webgpu-dense-biases", biases),
      detail::exact_output("webgpu-dense-output", rows * out_dim),
      detail::parameter_block("webgpu-dense-params", params),
  };
  const ReadBack read_backs[] = {{3, rows * out_dim}};
  auto results = detail::run_kernel(
      explicit_launch("webgpu-dense", "webgpu-dense", dense_wgsl, detail::workgroups_for(rows, 8), cols,
                      detail::workgroups_for(out_dim, 8), false),
      bindings, read_backs);
  return std::move(results[0]);
}

}  // namespace

std::vector<float> dense_layer(std::span<const float> features, std::size_t rows, std::size_t cols,
                               std::span<const float> weights, std::span<const float> biases) {
  detail::require_shared_device();
  const std::size_t out_dim = biases.size();
  // Rows are independent, so a layer with more rows than one dispatch or one binding can hold
  // runs as consecutive blocks of rows. The weights and one block must each fit a binding.
  const std::uint64_t max_elements = detail::max_binding_elements();
  const std::uint64_t max_rows_by_groups = detail::max_workgroups_per_dimension() * 8;
  std::uint64_t block_rows = max_rows_by_groups;
  block_rows = std::min<std::uint64_t>(block_rows, max_elements / std::max<std::size_t>(cols, 1));
  block_rows = std::min<std::uint64_t>(block_rows, max_elements / std::max<std::size_t>(out_dim, 1));
  if (block_rows == 0 || rows <= block_rows) {
    // Either everything fits, or not even one row does; the runner reports the latter.
    return dense_block(features, rows, cols, weights, biases);
  }
  std::vector<float> output;
  output.reserve(rows * out_dim);
  for (std::size_t start = 0; start < rows; start += block_rows) {
    const std::size_t count = std::min<std::size_t>(block_rows, rows - start);
    auto block = dense_block(features.subspan(start * cols, count * cols), count, cols, weights, biases);
    output.insert(output.end(), block.begin(), block.end());
  }
  return output;
}

std::vector<double> affine_scores(std::span<const double> features, std::size_t rows, std::size_t cols,
                                  std::span<const double> means, std::span<const double> weights,
                                  std::span<const double> intercepts) {
  const std::vector<float> features32 = narrow_to_f32(features);
  const std::vector<float> means32 = narrow_to_f32(means);
  const std::vector<float> weights32 = narrow_to_f32(weights);
  const std::vector<float> intercepts32 = narrow_to_f32(intercepts);
  detail::require_shared_device();
  const std::uint32_t params[] = {u32(rows), u32(cols)};
  const Binding bindings[] = {
      detail::exact_input("webgpu-affine-features", std::span<const float>(features32)),
      detail::exact_input("webgpu-affine-means", std::span<const float>(means32)),
      detail::exact_input("webgpu-affine-weights", std::span<const float>(weights32)),
      detail::exact_input("webgpu-affine-intercepts", std::span<const float>(intercepts32)),
      detail::exact_output("webgpu-affine-output", rows),
      detail::parameter_block("webgpu-affine-params", params),
  };
  const ReadBack read_backs[] = {{4, rows}};
  auto results = detail::run_kernel(explicit_launch("webgpu-affine", "webgpu-affine", affine_wgsl,
                                                    detail::workgroups_for(rows, 64), cols),
                                    bindings, read_backs);
  return std::vector<double>(results[0].begin(), results[0].end());
}

std::vector<double> pair_scores(std::span<const float> embeddings, std::size_t nodes, std::size_t dim,
                                std::span<const NodePair> pairs) {
  if (pairs.empty()) return {};
  const std::vector<std::uint32_t> indices = flatten_pair_ids_u32(pairs);
  detail::require_shared_device();
  const std::uint32_t params[] = {u32(pairs.size()), u32(dim)};
  const Binding bindings[] = {
      detail::exact_input("webgpu-pair-embeddings", embeddings),
      detail::exact_input("webgpu-pair-indices", std::span<const std::uint32_t>(indices)),
      detail::exact_output("webgpu-pair-output", pairs.size()),
      detail::parameter_block("webgpu-pair-params", params),
  };
  const ReadBack read_backs[] = {{2, pairs.size()}};
  auto results = detail::run_kernel(explicit_launch("webgpu-pair", "webgpu-pair", pair_wgsl,
                                                    detail::workgroups_for(pairs.size(), 64), dim),
                                    bindings, read_backs);
  return std::vector<double>(results[0].begin(), results[0].end());
}

AcceleratorDispatchReport dispatch_report(const BackendSelection& selection, std::size_t len) {
  std::vector<float> left(len);
  std::vector<float> right(len);
  for (std::size_t i = 0; i < len; ++i) {
    const float x = static_cast<float>(i);
    left[i] = x * 0.5f;
    right[i] = x * 1.5f;
  }
  // The first call in a process also times the creation of the device.
  const auto started = std::chrono::steady_clock::now();
  detail::require_shared_device();
  const std::uint32_t params[] = {u32(len)};
  const Binding bindings[] = {
      detail::exact_input("webgpu-vector-left", std::span<const float>(left)),
      detail::exact_input("webgpu-vector-right", std::span<const float>(right)),
      detail::exact_output("webgpu-vector-output", len),
      detail::parameter_block("webgpu-vector-params", params),
  };
  const ReadBack read_backs[] = {{2, len}};
  auto results = detail::run_kernel(explicit_launch("webgpu-vector-add", "webgpu-vector", vector_add_wgsl,
                                                    detail::workgroups_for(len, 64), 0),
                                    bindings, read_backs);
  AcceleratorDispatchReport report;
  report.requested = selection.requested;
  report.selected = selection.selected;
  report.operation = "vector_add_f32";
  report.len = len;
  double checksum = 0.0;
  for (float value : results[0]) checksum += static_cast<double>(value);
  report.checksum = checksum;
  report.expected_checksum = (static_cast<double>(len) - 1.0) * static_cast<double>(len);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  report.elapsed_ms = std::chrono::duration<double>(elapsed).count() * 1000.0;
  report.accelerated = true;
  return report;
}

}  // namespace vantrel::accel::webgpu

#endif  // VANTREL_HAVE_WGPU_NATIVE
