#include <limits>

#include "diffusion/stages.hpp"
#include "failure.hpp"

namespace vantrel::prob::detail {

CsrLayout csr_by_target(std::size_t nodes, std::span<const DiffusionEdge> edges,
                        const std::function<float(std::size_t)>& coefficient, const char* count_message) {
  constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
  for (const DiffusionEdge& edge : edges) {
    if (edge.source > limit) fail("node index exceeds u32");
  }
  if (edges.size() > limit) fail(count_message);
  CsrLayout layout;
  layout.indptr.assign(nodes + 1, 0);
  for (const DiffusionEdge& edge : edges) ++layout.indptr[edge.target + 1];
  for (std::size_t t = 0; t < nodes; ++t) layout.indptr[t + 1] += layout.indptr[t];
  layout.indices.resize(edges.size());
  layout.weights.resize(edges.size());
  std::vector<std::uint32_t> next(layout.indptr.begin(), layout.indptr.end() - 1);
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const std::uint32_t slot = next[edges[e].target]++;
    layout.indices[slot] = static_cast<std::uint32_t>(edges[e].source);
    layout.weights[slot] = coefficient(e);
  }
  return layout;
}

}  // namespace vantrel::prob::detail
