#include "csr_transpose.hpp"

namespace vantrel::accel {

CsrGraph transpose_csr(std::span<const std::uint32_t> indptr,
                       std::span<const std::uint32_t> indices, std::span<const float> weights) {
  const std::size_t nodes = indptr.size() - 1;
  CsrGraph transposed;
  transposed.indptr.assign(nodes + 1, 0);
  for (std::uint32_t source : indices) ++transposed.indptr[source + 1];
  for (std::size_t s = 0; s < nodes; ++s) transposed.indptr[s + 1] += transposed.indptr[s];

  transposed.indices.resize(indices.size());
  transposed.weights.resize(indices.size());
  std::vector<std::uint32_t> next(transposed.indptr.begin(), transposed.indptr.end() - 1);
  // Scanning rows and edges in ascending order keeps each transposed row in that order.
  for (std::size_t r = 0; r < nodes; ++r) {
    for (std::uint32_t e = indptr[r]; e < indptr[r + 1]; ++e) {
      const std::uint32_t slot = next[indices[e]]++;
      transposed.indices[slot] = static_cast<std::uint32_t>(r);
      transposed.weights[slot] = weights[e];
    }
  }
  return transposed;
}

}  // namespace vantrel::accel
