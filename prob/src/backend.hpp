#pragma once

// The engine's road to the accelerator: backend selection, workload decisions and the operations
// it calls, with the accelerator's failures turned into ProbError (texts unchanged). Inputs are
// handed over as flat row-major blocks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/prob/rows.hpp"

namespace vantrel::prob::detail {

// The accelerated paths start at this many elements of work.
inline constexpr std::size_t accelerated_workload = 16384;

// Selection for one operation; an absent name means "cpu" (scores never pick an accelerator on
// their own).
accel::BackendSelection select_for_operation(std::optional<std::string_view> name,
                                             accel::AcceleratorOperation operation);
// Selection for a set of operations; the name is passed on as given (absent means "auto").
accel::BackendSelection select_for_operations(std::optional<std::string_view> name,
                                              std::span<const accel::AcceleratorOperation> operations);
// The selection of "cpu", which always exists.
accel::BackendSelection cpu_selection();

// Whether the workload decision runs the work on the selected accelerator.
bool accelerates(const accel::BackendSelection& selection, accel::AcceleratorOperation operation,
                 std::size_t workload);

// a − b for every row [a, b] of `pairs` (a0, b0, a1, b1, ...), by the affine operation with means
// (0, 0), weights (1, −1) and zero intercepts.
std::vector<double> accelerated_differences(const accel::BackendSelection& selection, std::span<const double> pairs);

// Affine scores of caller rows: intercepts[r] + Σ_k (rows[r][k] − means[k])·weights[k].
std::vector<double> affine_scores(const accel::BackendSelection& selection, RowsView rows,
                                  std::span<const double> means, std::span<const double> weights,
                                  std::span<const double> intercepts);

// Dense layer over `rows` rows of `width` values (row-major): rows × biases.size() outputs.
std::vector<float> dense_layer(const accel::BackendSelection& selection, std::span<const float> inputs,
                               std::size_t rows, std::size_t width, std::span<const float> weights,
                               std::span<const float> biases);

// Squared distances of every left point to every right point, both two-column blocks; left-major.
std::vector<float> pairwise_squared_distances(const accel::BackendSelection& selection,
                                              std::span<const float> left, std::span<const float> right);

std::vector<float> csr_diffusion(const accel::BackendSelection& selection, std::span<const std::uint32_t> indptr,
                                 std::span<const std::uint32_t> indices, std::span<const float> weights,
                                 std::span<const float> values);

}  // namespace vantrel::prob::detail
