#pragma once

// Sizes the callers of the graph encoders choose (widths, relation counts, walk counts, negative
// draws), refused by name before anything is reserved: what memory cannot hold fails as an
// allocation would (accel::CapacityExceeded, MemoryError in Python) with a text that names the
// option and its value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vantrel/neural/node2vec/config.hpp"

namespace vantrel::neural::detail {

// The weights of GraphSAGE layers from `input_dim` through `hidden_dims`: per layer in x out single
// floats for the node itself and for each of `relation_count` relations (one for the homogeneous
// encoder), layer by layer ("input_dim 3 x hidden_dims[0] 2147483648") and then all together.
void check_layer_sizes(std::size_t input_dim, std::span<const std::size_t> hidden_dims, std::size_t relation_count,
                       bool relation_typed);

// The relation lists of a graph of `node_count` nodes (one when not known yet) and `relation_count`
// relations: an offset per node and relation ("relation_count 2147483648 over 4 nodes").
void check_relation_lists(std::optional<std::size_t> node_count, std::size_t relation_count);

// What a Node2Vec fit holds for the graph's `node_count` nodes: the input and context tables (dim
// per node each), the walks (walks_per_node x walk_length node ids per node) and the negative draws
// of the pairs trained side by side.
void check_node2vec_sizes(const Node2VecConfig& config, std::uint64_t node_count);

// A loss curve of one value per epoch, filled at once by a fit without layers or pairs to train.
void check_loss_curve(std::uint64_t epochs);

// "{name} {value}", the way the refusals name what asked for too much.
std::string named(std::string_view name, std::uint64_t value);

}  // namespace vantrel::neural::detail
