#include "vantrel/geo_st/csr_adjacency.hpp"

#include <cmath>
#include <utility>

#include "engine_support.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {

namespace {

void check_lists(const std::vector<std::uint64_t>& indptr, const std::vector<std::uint64_t>& indices,
                 const std::vector<double>& data, std::size_t node_count) {
  if (indptr.empty() || indptr.size() - 1 != node_count) {
    throw GeoStError::invalid_frame("CSR indptr length must equal node_count + 1");
  }
  if (indices.size() != data.size()) throw GeoStError::invalid_frame("CSR indices and weights must have the same length");
  if (indptr.front() != 0 || indptr.back() != indices.size()) {
    throw GeoStError::invalid_frame("CSR indptr must start at 0 and end at the edge count");
  }
  for (std::size_t i = 1; i < indptr.size(); ++i) {
    if (indptr[i] < indptr[i - 1]) throw GeoStError::invalid_frame("CSR indptr must be nondecreasing");
  }
  for (const std::uint64_t index : indices) {
    if (index >= node_count) throw GeoStError::invalid_frame("CSR edge index exceeds node count");
  }
  for (const double weight : data) {
    if (!std::isfinite(weight)) throw GeoStError::invalid_frame("CSR weights must be finite");
  }
}

void normalize_rows_in_place(CsrAdjacency& graph) {
  for (std::size_t row = 0; row + 1 < graph.indptr.size(); ++row) {
    const std::size_t begin = graph.indptr[row];
    const std::size_t end = graph.indptr[row + 1];
    double sum = 0.0;
    for (std::size_t e = begin; e < end; ++e) sum += std::fabs(graph.data[e]);
    if (!(sum > 0.0)) continue;
    for (std::size_t e = begin; e < end; ++e) graph.data[e] /= sum;
  }
}

}  // namespace

CsrAdjacency build_csr_adjacency(std::vector<std::uint64_t> indptr, std::vector<std::uint64_t> indices,
                                 std::vector<double> data, std::size_t node_count) {
  check_lists(indptr, indices, data, node_count);
  return CsrAdjacency{std::move(indptr), std::move(indices), std::move(data)};
}

void validate_csr_adjacency(const CsrAdjacency& graph, std::size_t node_count) {
  check_lists(graph.indptr, graph.indices, graph.data, node_count);
}

CsrAdjacency row_normalize_adjacency(const CsrAdjacency& graph) {
  CsrAdjacency out = graph;
  normalize_rows_in_place(out);
  return out;
}

CsrAdjacency reverse_normalized_adjacency(const CsrAdjacency& graph, std::size_t node_count) {
  CsrAdjacency out;
  out.indptr.assign(checked_sum(node_count, 1), 0);
  for (const std::uint64_t target : graph.indices) ++out.indptr[target + 1];
  for (std::size_t k = 0; k < node_count; ++k) out.indptr[k + 1] += out.indptr[k];
  out.indices.resize(graph.indices.size());
  out.data.resize(graph.data.size());
  std::vector<std::uint64_t> next(out.indptr.begin(), out.indptr.end() - 1);
  for (std::size_t source = 0; source + 1 < graph.indptr.size(); ++source) {
    for (std::size_t e = graph.indptr[source]; e < graph.indptr[source + 1]; ++e) {
      const std::size_t slot = next[graph.indices[e]]++;
      out.indices[slot] = source;
      out.data[slot] = graph.data[e];
    }
  }
  normalize_rows_in_place(out);
  return out;
}

void csr_row_product(const CsrAdjacency& graph, std::span<const double> x, std::span<double> out) {
  const std::uint64_t* indptr = graph.indptr.data();
  const std::uint64_t* indices = graph.indices.data();
  const double* data = graph.data.data();
  for (std::size_t i = 0; i < out.size(); ++i) {
    double sum = 0.0;
    for (std::uint64_t e = indptr[i]; e < indptr[i + 1]; ++e) sum += data[e] * x[indices[e]];
    out[i] = sum;
  }
}

void hop_distances_from(const CsrAdjacency& graph, std::size_t source, std::span<std::uint64_t> out,
                        std::vector<std::uint64_t>& queue) {
  for (std::uint64_t& cell : out) cell = unreachable_hops;
  queue.clear();
  out[source] = 0;
  queue.push_back(source);
  // Each node enters the queue at most once per improvement; a first-in first-out walk of an
  // unweighted graph never improves a settled node, so the queue holds at most n entries.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint64_t u = queue[head];
    const std::uint64_t next = out[u] + 1;
    for (std::uint64_t e = graph.indptr[u]; e < graph.indptr[u + 1]; ++e) {
      const std::uint64_t v = graph.indices[e];
      if (next < out[v]) {
        out[v] = next;
        queue.push_back(v);
      }
    }
  }
}

std::vector<std::vector<std::uint64_t>> graph_hop_distances(const CsrAdjacency& graph, std::size_t node_count) {
  std::vector<std::vector<std::uint64_t>> table(node_count, std::vector<std::uint64_t>(node_count));
  std::vector<std::uint64_t> queue;
  queue.reserve(node_count);
  for (std::size_t s = 0; s < node_count; ++s) hop_distances_from(graph, s, table[s], queue);
  return table;
}

}  // namespace vantrel::geo_st
