#pragma once

// The node graph of every spatio-temporal graph model, in compressed sparse rows: row = source
// node, column index = target node. Duplicate edges and self-loops are kept.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::geo_st {

struct CsrAdjacency {
  std::vector<std::uint64_t> indptr;   // node count + 1 offsets, from 0 to the edge count
  std::vector<std::uint64_t> indices;  // target node of each edge
  std::vector<double> data;            // weight of each edge; any sign, zero allowed

  // indptr's length minus one (0 for an empty record).
  std::size_t node_count() const noexcept { return indptr.empty() ? 0 : indptr.size() - 1; }
  std::size_t edge_count() const noexcept { return indices.size(); }

  friend bool operator==(const CsrAdjacency&, const CsrAdjacency&) = default;
};

// The hop count left in cells no path reaches.
inline constexpr std::uint64_t unreachable_hops = 0x3FFFFFFFFFFFFFFFULL;

// Takes the three lists and checks them for `node_count` nodes; InvalidFrame with the first
// failing rule's text ("CSR ...").
CsrAdjacency build_csr_adjacency(std::vector<std::uint64_t> indptr, std::vector<std::uint64_t> indices,
                                 std::vector<double> data, std::size_t node_count);

// The builder's checks on a graph that already exists (a frame's, or one read from an artifact).
void validate_csr_adjacency(const CsrAdjacency& graph, std::size_t node_count);

// Each row's weights divided by the row's sum of absolute weights when that sum is above zero;
// other rows (empty, all zero, NaN sum) copied unchanged.
CsrAdjacency row_normalize_adjacency(const CsrAdjacency& graph);

// The transpose (within a transposed row, entries ordered by source node, duplicates keeping
// their order), row-normalised.
CsrAdjacency reverse_normalized_adjacency(const CsrAdjacency& graph, std::size_t node_count);

// out[i] = sum over row i's entries of weight * x[index], in stored order from 0.0, for every i
// below out.size() (at most the number of rows).
void csr_row_product(const CsrAdjacency& graph, std::span<const double> x, std::span<double> out);

// One breadth-first search from `source` along the edge direction: out[v] = hop count from source
// to v, unreachable_hops where no path leads. `queue` is scratch space of any content.
void hop_distances_from(const CsrAdjacency& graph, std::size_t source, std::span<std::uint64_t> out,
                        std::vector<std::uint64_t>& queue);

// The n x n table of hop counts, one search per source in ascending order.
std::vector<std::vector<std::uint64_t>> graph_hop_distances(const CsrAdjacency& graph, std::size_t node_count);

}  // namespace vantrel::geo_st
