#pragma once

// Sparse, non-negative weights between the nodes of a spatial data set, in compressed sparse rows.
// Every operation that changes weights returns a new record. Failures throw GeoCoreError.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace vantrel::geo_core {

// Row i's stored entries are positions indptr[i] .. indptr[i + 1] - 1 of `indices` and `data`.
// A stored weight of 0 still counts as a neighbour. Columns within a row need not be sorted or
// distinct (rows built from edges always are).
struct SpatialWeights {
  std::size_t n_nodes = 0;
  std::vector<std::size_t> indptr;
  std::vector<std::size_t> indices;
  std::vector<double> data;
  std::optional<std::vector<std::string>> node_ids;
  bool row_normalized = false;

  friend bool operator==(const SpatialWeights&, const SpatialWeights&) = default;
};

// One (source node, target node, weight) triple.
using SpatialEdge = std::tuple<std::size_t, std::size_t, double>;

// The validating constructor: "invalid CSR indptr for n_nodes/nnz", "invalid CSR shape",
// "CSR indices and data must be valid", "node_ids length must match n_nodes".
SpatialWeights spatial_weights_new(std::size_t n_nodes, std::vector<std::size_t> indptr,
                                   std::vector<std::size_t> indices, std::vector<double> data,
                                   std::optional<std::vector<std::string>> node_ids, bool row_normalized);

// Sums repeated (row, column) pairs; with `symmetric`, each edge other than a self-loop is also
// added mirrored. Rows list their columns ascending. "n_nodes must be positive",
// "edges must reference valid nodes with non-negative finite weights".
SpatialWeights spatial_weights_from_edges(std::size_t n_nodes, std::span<const SpatialEdge> edges, bool symmetric);

// False for a tolerance that is NaN, infinite or negative; never throws.
bool spatial_weights_is_symmetric(const SpatialWeights& weights, double tolerance);

// A copy with every row of positive sum divided by that sum and `row_normalized` set.
SpatialWeights spatial_weights_row_normalize(const SpatialWeights& weights);

// Nodes whose row stores no entry, ascending.
std::vector<std::size_t> spatial_weights_isolated_nodes(const SpatialWeights& weights);

// Compact JSON; reading runs every check of spatial_weights_new.
std::string spatial_weights_to_json(const SpatialWeights& weights);
SpatialWeights spatial_weights_from_json(std::string_view text);

}  // namespace vantrel::geo_core
