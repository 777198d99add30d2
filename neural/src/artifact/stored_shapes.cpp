#include "artifact/stored_shapes.hpp"

#include <string>

#include "numeric.hpp"
#include "size_checks.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural::detail {

void check_matches(std::string_view field, std::uint64_t stored, std::string_view owner, std::uint64_t expected) {
  if (stored == expected) return;
  const std::string name(field);
  throw_invalid_argument(name + " " + std::to_string(stored) + " does not match the " + std::string(owner) + "'s " +
                         name + " " + std::to_string(expected));
}

void check_booster_width(const core::Model& model, std::size_t dense_width, std::size_t embedding_columns) {
  const std::uint64_t width = saturating_add(dense_width, embedding_columns);
  if (model.feature_count == width) return;
  throw_invalid_argument("dense_width " + std::to_string(dense_width) + " does not match the booster: " +
                         std::to_string(dense_width) + " dense and " + std::to_string(embedding_columns) +
                         " embedding columns make " + std::to_string(width) + " features, the booster takes " +
                         std::to_string(model.feature_count));
}

void check_encoder_fields(const HeteroGraphSageEncoder& encoder, std::uint64_t input_dim, std::uint64_t relation_count) {
  check_matches("input_dim", input_dim, "encoder", encoder.input_dim);
  check_matches("relation_count", relation_count, "encoder", encoder.relation_count);
  check_relation_lists(std::nullopt, relation_count);
}

void check_encoder_fields(const HinSageEncoder& encoder, std::uint64_t input_dim, std::uint64_t node_type_count,
                          const std::vector<RelationTypeTriple>& edge_type_triples) {
  check_matches("input_dim", input_dim, "encoder", encoder.inner.input_dim);
  check_matches("node_type_count", node_type_count, "encoder", encoder.node_type_count);
  if (edge_type_triples != encoder.edge_type_triples) {
    throw_invalid_argument("edge_type_triples do not match the encoder's edge_type_triples");
  }
}

}  // namespace vantrel::neural::detail
