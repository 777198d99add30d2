#include "size_checks.hpp"

#include "numeric.hpp"
#include "vantrel/accel/capacity.hpp"

namespace vantrel::neural::detail {

std::string named(std::string_view name, std::uint64_t value) {
  return std::string(name) + " " + std::to_string(value);
}

void check_layer_sizes(std::size_t input_dim, std::span<const std::size_t> hidden_dims, std::size_t relation_count,
                       bool relation_typed) {
  // The node's own matrix beside one per relation (the homogeneous encoder's neighbour matrix).
  const std::size_t matrices = saturating_add(relation_count, 1);
  std::uint64_t total = 0;
  std::size_t in = input_dim;
  std::string in_name = named("input_dim", input_dim);
  for (std::size_t l = 0; l < hidden_dims.size(); ++l) {
    const std::size_t out = hidden_dims[l];
    const std::string out_name = named("hidden_dims[" + std::to_string(l) + "]", out);
    std::string what = in_name + " x " + out_name;
    if (relation_typed) what += " x " + named("relation_count", relation_count);
    accel::require_capacity(what, {in, out, matrices}, sizeof(float));
    total = saturating_add(total, saturating_mul(saturating_mul(in, out), matrices));
    in = out;
    in_name = out_name;
  }
  if (hidden_dims.size() > 1) {
    std::string widths;
    for (const std::size_t width : hidden_dims) widths += (widths.empty() ? "" : ", ") + std::to_string(width);
    accel::require_capacity("hidden_dims [" + widths + "] over " + named("input_dim", input_dim),
                            {static_cast<std::size_t>(total)}, sizeof(float));
  }
}

void check_node2vec_sizes(const Node2VecConfig& config, std::uint64_t node_count) {
  const std::size_t nodes = node_count;
  const std::string over = " over " + std::to_string(node_count) + " nodes";
  accel::require_capacity(named("node_count", node_count), {saturating_add(nodes, 1)}, sizeof(std::size_t));
  accel::require_capacity(named("dim", config.dim) + over, {nodes, config.dim, 2}, sizeof(float));
  accel::require_capacity(named("walk_length", config.walk_length) + " x " +
                              named("walks_per_node", config.walks_per_node) + over,
                          {nodes, config.walks_per_node, config.walk_length}, sizeof(std::uint32_t));
  // Eight pairs train side by side and one waits, each with its draws (node id) and their losses.
  accel::require_capacity(named("negative_samples", config.negative_samples), {config.negative_samples, 9},
                          sizeof(std::uint64_t) + sizeof(float));
}

void check_loss_curve(std::uint64_t epochs) {
  accel::require_capacity(named("epochs", epochs), {static_cast<std::size_t>(epochs)}, sizeof(float));
}

void check_relation_lists(std::optional<std::size_t> node_count, std::size_t relation_count) {
  const std::string over = node_count ? " over " + std::to_string(*node_count) + " nodes" : "";
  accel::require_capacity(named("relation_count", relation_count) + over,
                          {saturating_add(node_count.value_or(1), 1), relation_count}, sizeof(std::size_t));
}

}  // namespace vantrel::neural::detail
