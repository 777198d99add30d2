// The GeoSpatialWeights class: sparse weights between the nodes of a spatial data set.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/geo_core/spatial_weights.hpp>

#include "frame/frame.h"
#include "geo/arguments.h"
#include "geo/geo.h"

namespace vantrel::py::geo {
namespace {

using geo_core::SpatialWeights;

SpatialWeights make_weights(std::size_t n_nodes, std::vector<std::size_t> indptr, std::vector<std::size_t> indices,
                            std::vector<double> data, std::optional<std::vector<std::string>> node_ids,
                            Flag row_normalized) {
  return geo_core::spatial_weights_new(n_nodes, std::move(indptr), std::move(indices), std::move(data),
                                       std::move(node_ids), row_normalized.value);
}

SpatialWeights weights_from_edges(std::size_t n_nodes, std::vector<Tuple<std::size_t, std::size_t, double>> edges,
                                  Flag symmetric) {
  std::vector<geo_core::SpatialEdge> triples;
  triples.reserve(edges.size());
  for (const auto& edge : edges) triples.push_back(edge.values);
  return geo_core::spatial_weights_from_edges(n_nodes, triples, symmetric.value);
}

SpatialWeights row_normalize(const SpatialWeights& weights) { return geo_core::spatial_weights_row_normalize(weights); }

bool is_symmetric(const SpatialWeights& weights, double tolerance) {
  return geo_core::spatial_weights_is_symmetric(weights, tolerance);
}

std::vector<std::size_t> isolated_nodes(const SpatialWeights& weights) {
  return geo_core::spatial_weights_isolated_nodes(weights);
}

std::string weights_to_json(const SpatialWeights& weights) { return geo_core::spatial_weights_to_json(weights); }

SpatialWeights weights_from_json(std::string value) { return geo_core::spatial_weights_from_json(value); }

const Class<SpatialWeights> geo_spatial_weights_class =
    Class<SpatialWeights>("GeoSpatialWeights")
        .constructor<&make_weights>({arg("n_nodes"), arg("indptr"), arg("indices"), arg("data"),
                                     arg("node_ids") = none, arg("row_normalized") = Flag{false}})
        .static_method<&weights_from_edges>("from_edges",
                                            {arg("n_nodes"), arg("edges"), arg("symmetric") = Flag{false}})
        .method<&row_normalize>("row_normalize")
        .method<&is_symmetric>("is_symmetric", {arg("tolerance")})
        .method<&isolated_nodes>("isolated_nodes")
        .method<&weights_to_json>("to_json")
        .static_method<&weights_from_json>("from_json", {arg("value")});

}  // namespace

const ClassDef& geo_spatial_weights = geo_spatial_weights_class;

}  // namespace vantrel::py::geo
