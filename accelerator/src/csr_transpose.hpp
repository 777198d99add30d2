#pragma once

// The transposed CSR graph, built on the host for the backends whose value gradients gather
// over a node's outgoing edges (a diffusion over the transposed graph).

#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::accel {

struct CsrGraph {
  std::vector<std::uint32_t> indptr;
  std::vector<std::uint32_t> indices;
  std::vector<float> weights;
};

// The transposed graph: row s lists (r, weight) of every edge r -> s, in the order met when
// scanning rows ascending and each row's edges ascending, so each gathered sum adds its terms in
// the order the forward pass met them.
CsrGraph transpose_csr(std::span<const std::uint32_t> indptr,
                       std::span<const std::uint32_t> indices, std::span<const float> weights);

}  // namespace vantrel::accel
