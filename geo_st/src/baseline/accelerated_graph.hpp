#pragma once

// A node graph in the accelerator's form (32-bit offsets and indices, single-precision weights)
// and the one diffusion call the baselines make through it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/geo_st/backend.hpp"
#include "vantrel/geo_st/csr_adjacency.hpp"

namespace vantrel::geo_st {

struct AcceleratedCsr {
  std::vector<std::uint32_t> indptr;
  std::vector<std::uint32_t> indices;
  std::vector<float> weights;
};

// InvalidBackend when an offset or an index does not fit 32 bits, rather than truncating it.
AcceleratedCsr to_accelerated_csr(const CsrAdjacency& graph);

// out[v][c] = sum over the edges e of row v of weight[e] * values[indices[e]][c], on the
// selected backend in single precision; accelerator failures are InvalidBackend.
std::vector<float> accelerated_diffusion(const ComputeBackendSelection& selection, const AcceleratedCsr& graph,
                                         std::size_t channels, std::span<const float> values);

}  // namespace vantrel::geo_st
