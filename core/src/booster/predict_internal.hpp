#pragma once

#include <cstddef>

namespace vantrel::core::detail {

// Rows per task of the row-parallel prediction loops. Every row's result is computed by one task in
// a fixed order, so the chunking never changes a prediction.
inline constexpr std::size_t kPredictRowGrain = 1024;
// Rows per block of the flat-tree block kernel and of the fixed-order reductions.
inline constexpr std::size_t kBlockRows = 16384;
// Rows that pass through all trees together, so that they stay in cache.
inline constexpr std::size_t kGroupRows = 128;

}  // namespace vantrel::core::detail
