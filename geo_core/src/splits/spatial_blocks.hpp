#pragma once

// The spatial blocks behind spatial_block_cv and the splits built on it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/geo_core/coordinate_matrix.hpp"
#include "vantrel/geo_core/split_manifest.hpp"

namespace vantrel::geo_core::splits {

struct SpatialBlocks {
  std::vector<std::size_t> order;   // rows sorted by x, then y (IEEE total order), ties by row
  std::vector<std::size_t> bounds;  // block d is order[bounds[d]] .. order[bounds[d + 1] - 1]

  std::size_t count() const noexcept { return bounds.size() - 1; }
};

// Everything spatial_block_cv checks, in its order, up to and including what its manifest
// builder would refuse (block folds are never empty, overlapping or out of range, so only the
// manifest's ids and metadata can fail there), and the blocks.
SpatialBlocks checked_spatial_blocks(const CoordinateMatrix& coords, std::size_t n_folds,
                                     const SplitMetadata& metadata, std::string_view split_id);

// Fold d: id "block_{d}", the rows of block d ascending as test rows, all other rows in spatial
// order as training rows.
std::vector<SplitFold> block_folds(const SpatialBlocks& blocks);

inline std::string block_fold_id(std::size_t d) { return "block_" + std::to_string(d); }

// Refuses, before any fold is built, `n_folds` folds that list `per_fold` row indices each when
// they cannot be held: "n_folds {} over {} rows is too large: ...".
void require_fold_capacity(std::size_t n_folds, std::size_t rows, std::size_t per_fold);

}  // namespace vantrel::geo_core::splits
