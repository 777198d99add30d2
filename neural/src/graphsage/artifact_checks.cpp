#include "graphsage/artifact_checks.hpp"

#include <optional>
#include <string>
#include <utility>

#include "numeric.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/graphsage/config.hpp"

namespace vantrel::neural::detail {

namespace {

std::string layer_text(std::size_t l) { return "artifact layer " + std::to_string(l); }

// The widths every layer must have, whatever its kind.
void check_chain(std::size_t input_dim, std::size_t output_dim, std::span<const std::size_t> hidden_dims,
                 std::size_t layer_count, auto&& widths_of) {
  if (input_dim == 0) throw_invalid_argument("artifact input_dim must be positive");
  validate_hidden_dims(hidden_dims);
  if (layer_count != hidden_dims.size()) {
    throw_invalid_argument("artifact has " + std::to_string(layer_count) + " layers but hidden_dims has " +
                           std::to_string(hidden_dims.size()) + " entries");
  }
  std::size_t expected_in = input_dim;
  for (std::size_t l = 0; l < layer_count; ++l) {
    const auto [in, out] = widths_of(l);
    if (in != expected_in) {
      throw_invalid_argument(layer_text(l) + " has in_dim " + std::to_string(in) + ", expected " +
                             std::to_string(expected_in));
    }
    if (out != hidden_dims[l]) {
      throw_invalid_argument(layer_text(l) + " has out_dim " + std::to_string(out) + ", expected " +
                             std::to_string(hidden_dims[l]));
    }
    expected_in = out;
  }
  if (output_dim != expected_in) {
    throw_invalid_argument("artifact output_dim " + std::to_string(output_dim) +
                           " does not match the embedding width " + std::to_string(expected_in));
  }
}

void check_length(std::size_t l, const char* name, std::size_t actual, std::optional<std::size_t> expected) {
  if (!expected || actual != *expected) {
    throw_invalid_argument(layer_text(l) + " " + name + " has " + std::to_string(actual) + " values, expected " +
                           (expected ? std::to_string(*expected) : std::string("more than the address space holds")));
  }
}

}  // namespace

void check_artifact_layers(std::size_t input_dim, std::size_t output_dim, std::span<const std::size_t> hidden_dims,
                           std::span<const GraphSageLayer> layers) {
  check_chain(input_dim, output_dim, hidden_dims, layers.size(),
              [&](std::size_t l) { return std::pair{layers[l].in_dim, layers[l].out_dim}; });
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const auto& layer = layers[l];
    const auto size = checked_mul(layer.in_dim, layer.out_dim);
    check_length(l, "self_weight", layer.self_weight.size(), size);
    check_length(l, "neigh_weight", layer.neigh_weight.size(), size);
    check_length(l, "bias", layer.bias.size(), layer.out_dim);
  }
}

void check_artifact_layers(std::size_t input_dim, std::size_t output_dim, std::size_t relation_count,
                           std::span<const std::size_t> hidden_dims, std::span<const HeteroGraphSageLayer> layers) {
  if (relation_count == 0) throw_invalid_argument("artifact relation_count must be positive");
  check_chain(input_dim, output_dim, hidden_dims, layers.size(),
              [&](std::size_t l) { return std::pair{layers[l].in_dim, layers[l].out_dim}; });
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const auto& layer = layers[l];
    const auto size = checked_mul(layer.in_dim, layer.out_dim);
    check_length(l, "self_weight", layer.self_weight.size(), size);
    if (layer.relation_weights.size() != relation_count) {
      throw_invalid_argument(layer_text(l) + " has " + std::to_string(layer.relation_weights.size()) +
                             " relation matrices, expected " + std::to_string(relation_count));
    }
    for (const auto& matrix : layer.relation_weights) check_length(l, "relation matrix", matrix.size(), size);
    check_length(l, "bias", layer.bias.size(), layer.out_dim);
  }
}

}  // namespace vantrel::neural::detail
