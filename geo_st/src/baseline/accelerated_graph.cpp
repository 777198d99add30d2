#include "baseline/accelerated_graph.hpp"

#include <limits>

#include "vantrel/accel/error.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {

namespace {
std::vector<std::uint32_t> narrow_indices(const std::vector<std::uint64_t>& values) {
  std::vector<std::uint32_t> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] > std::numeric_limits<std::uint32_t>::max()) {
      throw GeoStError::invalid_backend("graph exceeds the accelerator's 32-bit indices");
    }
    out[i] = static_cast<std::uint32_t>(values[i]);
  }
  return out;
}
}  // namespace

AcceleratedCsr to_accelerated_csr(const CsrAdjacency& graph) {
  AcceleratedCsr out;
  out.indptr = narrow_indices(graph.indptr);
  out.indices = narrow_indices(graph.indices);
  out.weights.assign(graph.data.begin(), graph.data.end());
  return out;
}

std::vector<float> accelerated_diffusion(const ComputeBackendSelection& selection, const AcceleratedCsr& graph,
                                         std::size_t channels, std::span<const float> values) {
  try {
    return accel::accelerator_csr_diffusion(selection, graph.indptr, graph.indices, graph.weights, channels, values);
  } catch (const accel::AcceleratorError& error) {
    throw GeoStError::invalid_backend(error.message());
  }
}

}  // namespace vantrel::geo_st
