#pragma once

// Pieces shared by the homogeneous and the relation-typed layers: neighbour means, row
// concatenation, ReLU and the accelerator decisions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "accel_bridge.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/neural/graphsage/graph.hpp"
#include "vantrel/neural/matrix.hpp"
#include "vantrel/neural/splitmix.hpp"

namespace vantrel::neural::detail {

// A backend other than "cpu" and a workload of at least 16384 elements; `workload` is nullopt
// when the product overflowed, which counts as large.
bool accelerate(const accel::BackendSelection& selection, std::optional<std::size_t> workload);

// The selection a dense product of `multiply_adds` runs with: the caller's from 16384 on (or on a
// "cpu" selection), below that the "cpu" selection of the dense operation.
accel::BackendSelection dense_selection(const accel::BackendSelection& selection,
                                        std::optional<std::size_t> multiply_adds);

// out row l = sum over the ids j of list l, in list order from zero, of x_j * (1 / length of l);
// an empty list gives zeros. Lists are processed in parallel.
void mean_rows_cpu(const NeighborLists& lists, FloatMatrixView x, std::span<float> out);

// The lists as a 32-bit sparse matrix with weights 1 / length, list l being row l and id j
// column j; nothing when an offset or an id does not fit in 32 bits.
std::optional<DiffusionCsr> mean_diffusion_csr(const NeighborLists& lists);

// [a_i | b_i] per row (both have the same number of rows).
FloatMatrix concat_columns(FloatMatrixView a, FloatMatrixView b);

// max(x, 0) elementwise, NaN becoming 0.
FloatMatrix relu(const FloatMatrix& pre_activation);

// m^T: row o of the result is column o of m.
std::vector<float> transpose(std::span<const float> m, std::size_t rows, std::size_t cols);

// The smallest id from 0 upward that a sorted list lacks.
std::uint64_t first_missing_id(std::span<const std::uint64_t> sorted_ids);

// A negative node for a source whose known targets (sorted) number fewer than `node_count`: up to
// 32 draws trunc(fmod(double(z), double(node_count))), the first outside the targets taken, then
// the smallest free id.
std::uint64_t draw_negative(SplitMix64& stream, std::span<const std::uint64_t> known, std::uint64_t node_count,
                            std::uint64_t first_missing);

}  // namespace vantrel::neural::detail
