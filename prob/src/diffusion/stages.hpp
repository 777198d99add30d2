#pragma once

// The stages of the diffusion simulation (internal). Each accelerated stage is taken only when the
// caller decided so from its workload; otherwise the stage runs in double precision on the CPU.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/prob/diffusion/scenarios.hpp"
#include "vantrel/prob/rows.hpp"

namespace vantrel::prob::detail {

// The accelerator's sparse layout: one row per target node holding its edges in edge order.
struct CsrLayout {
  std::vector<std::uint32_t> indptr;
  std::vector<std::uint32_t> indices;
  std::vector<float> weights;
};

// `coefficient(e)` is the entry of edge e. A source beyond 32 bits fails with "node index exceeds
// u32", more entries than 32 bits count with `count_message`.
CsrLayout csr_by_target(std::size_t nodes, std::span<const DiffusionEdge> edges,
                        const std::function<float(std::size_t)>& coefficient, const char* count_message);

// Per cell over the scenarios: the mean, and the population variance around `mean`.
Matrix ensemble_mean(const std::vector<Matrix>& scenarios, const accel::BackendSelection& selection, bool accelerated);
Matrix ensemble_variance(const std::vector<Matrix>& scenarios, const Matrix& mean,
                         const accel::BackendSelection& selection, bool accelerated);

// Moran-type autocorrelation of the mean rows along the edges, clamped to [−1, 1].
double mean_spatial_correlation(const Matrix& mean, std::span<const DiffusionEdge> edges,
                                const accel::BackendSelection& selection, bool accelerated);

}  // namespace vantrel::prob::detail
