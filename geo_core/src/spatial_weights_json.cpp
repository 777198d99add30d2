#include <utility>

#include "json_support.hpp"
#include "vantrel/geo_core/spatial_weights.hpp"

namespace vantrel::geo_core {

namespace js = vantrel::json;

static const auto& json_description(js::type_tag<SpatialWeights>) {
  using W = SpatialWeights;
  static const auto d = js::record<W>(
      "SpatialWeights", js::required<js::codec::Usize>("n_nodes", &W::n_nodes),
      js::required<js::codec::UsizeList>("indptr", &W::indptr),
      js::required<js::codec::UsizeList>("indices", &W::indices), js::required("data", &W::data),
      js::optional("node_ids", &W::node_ids), js::required("row_normalized", &W::row_normalized));
  return d;
}

std::string spatial_weights_to_json(const SpatialWeights& weights) {
  json_support::require_finite_field(weights.data, "data");
  return json_support::write_document(weights);
}

SpatialWeights spatial_weights_from_json(std::string_view text) {
  SpatialWeights read = json_support::read_document<SpatialWeights>(text);
  return spatial_weights_new(read.n_nodes, std::move(read.indptr), std::move(read.indices), std::move(read.data),
                             std::move(read.node_ids), read.row_normalized);
}

}  // namespace vantrel::geo_core
