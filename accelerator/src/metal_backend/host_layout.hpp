#pragma once

// Host-side preparation of the Metal kernels' inputs: plain logic, no device involved.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "csr_transpose.hpp"

namespace vantrel::accel::metal {

// Nodes of a scalar graph grouped by dependency level: leaves are level 0, any other node one
// more than its deepest operand. Nodes of one level never depend on each other, so one dispatch
// computes a whole level.
struct LevelSchedule {
  std::vector<std::uint32_t> schedule;  // levels 1.. in order, ascending node index within each
  std::vector<std::uint32_t> offsets;   // where level k starts in `schedule`; level 0 is empty

  std::size_t level_count() const { return offsets.size(); }
  std::size_t level_size(std::size_t level) const;
};

LevelSchedule scalar_graph_levels(std::span<const std::uint8_t> opcodes,
                                  std::span<const std::uint32_t> left,
                                  std::span<const std::uint32_t> right);

// The row of every edge of a CSR graph.
std::vector<std::uint32_t> csr_edge_rows(std::span<const std::uint32_t> indptr);

// 1 - beta^step with the power taken by repeated squaring over the step's bits (AdamW).
float integer_power_correction(float beta, std::uint32_t step);
// 1 - beta^step with a real-valued power of the step as a float (the scalar-graph optimizer).
float real_power_correction(float beta, std::uint32_t step);

}  // namespace vantrel::accel::metal
