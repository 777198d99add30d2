#pragma once

// The fields a standalone model's document repeats beside its encoder and booster, checked against
// them when the document is loaded: a document that disagrees with itself is refused by the name of
// the field instead of failing, or answering wrongly, in a later call.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vantrel/core/booster/model.hpp"
#include "vantrel/neural/graphsage/hetero_encoder.hpp"

namespace vantrel::neural::detail {

// "{field} {stored} does not match the {owner}'s {field} {expected}" (owner: "encoder", "table")
void check_matches(std::string_view field, std::uint64_t stored, std::string_view owner, std::uint64_t expected);

// The booster takes the dense columns first, then `embedding_columns` columns of embeddings:
// "dense_width {} does not match the booster: {} dense and {} embedding columns make {} features,
// the booster takes {}".
void check_booster_width(const core::Model& model, std::size_t dense_width, std::size_t embedding_columns);

// The input width and relation count a document keeps beside its heterogeneous encoder. Predictions
// and scores list every relation of every node: a count whose lists one node could not hold is
// refused now.
void check_encoder_fields(const HeteroGraphSageEncoder& encoder, std::uint64_t input_dim, std::uint64_t relation_count);

// The input width, node type count and relation signatures a document keeps beside its HinSAGE
// encoder: "edge_type_triples do not match the encoder's edge_type_triples".
void check_encoder_fields(const HinSageEncoder& encoder, std::uint64_t input_dim, std::uint64_t node_type_count,
                          const std::vector<RelationTypeTriple>& edge_type_triples);

}  // namespace vantrel::neural::detail
