#pragma once
// The accelerator's pairwise squared distances for the kriging and variogram paths, with its
// failures turned into ModelError (InvalidInput) carrying the accelerator's message unchanged.

#include <cstddef>
#include <span>
#include <vector>

#include "vantrel/accel/backend.hpp"

namespace vantrel::forecasting::detail {

// Pairs from which the kriging and variogram paths hand their distances to a non-"cpu" backend.
inline constexpr std::size_t kAcceleratedPairThreshold = 16384;

// One row per left row: squared distances to every right row, in right-row order.
std::vector<std::vector<float>> accelerated_squared_distances(const accel::BackendSelection& selection,
                                                              std::span<const std::vector<float>> left,
                                                              std::span<const std::vector<float>> right);

}  // namespace vantrel::forecasting::detail
