#include "spatial_blocks.hpp"

#include <tbb/parallel_sort.h>

#include <algorithm>
#include <bit>
#include <cstdint>

#include "../manifest_checks.hpp"
#include "../parallel.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/geo_core/error.hpp"
#include "vantrel/geo_core/splits.hpp"

namespace vantrel::geo_core::splits {

namespace {

// A key whose unsigned order is the IEEE total order of the double (-0.0 before +0.0).
std::uint64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

std::vector<std::size_t> spatial_order(const CoordinateMatrix& coords) {
  struct Key {
    std::uint64_t x, y;
    std::size_t row;
  };
  const std::size_t n = coords.rows();
  std::vector<Key> keys(n);
  parallel::for_each_index(n, 8192, [&](std::size_t r) {
    keys[r] = Key{total_order_key(coords.x[r]), total_order_key(coords.y[r]), r};
  });
  // The row is part of the key, so this order is the stable one whatever the sort does.
  tbb::parallel_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.row < b.row;
  });
  std::vector<std::size_t> order(n);
  for (std::size_t p = 0; p < n; ++p) order[p] = keys[p].row;
  return order;
}

}  // namespace

SpatialBlocks checked_spatial_blocks(const CoordinateMatrix& coords, std::size_t n_folds,
                                     const SplitMetadata& metadata, std::string_view split_id) {
  const std::size_t n = coords.rows();
  if (n != metadata.row_count) throw_geo_error("coordinates length must match row_count");
  if (n_folds < 2 || n_folds > n) throw_geo_error("n_folds must be between 2 and row count");
  manifest_checks::check_header(split_id, "spatial_block_cv", n_folds, metadata.dataset_fingerprint,
                                metadata.coordinate_crs_note, metadata.model_version);
  SpatialBlocks blocks;
  blocks.order = spatial_order(coords);
  blocks.bounds.resize(n_folds + 1);
  for (std::size_t d = 0; d <= n_folds; ++d) {
    blocks.bounds[d] = static_cast<std::size_t>(static_cast<unsigned __int128>(d) * n / n_folds);
  }
  return blocks;
}

void require_fold_capacity(std::size_t n_folds, std::size_t rows, std::size_t per_fold) {
  accel::require_capacity("n_folds " + std::to_string(n_folds) + " over " + std::to_string(rows) + " rows",
                          {n_folds, per_fold}, sizeof(std::uint64_t));
}

std::vector<SplitFold> block_folds(const SpatialBlocks& blocks) {
  const std::size_t n = blocks.order.size();
  std::vector<SplitFold> folds(blocks.count());
  parallel::for_each_index(folds.size(), 1, [&](std::size_t d) {
    const auto first = blocks.order.begin() + static_cast<std::ptrdiff_t>(blocks.bounds[d]);
    const auto last = blocks.order.begin() + static_cast<std::ptrdiff_t>(blocks.bounds[d + 1]);
    SplitFold& fold = folds[d];
    fold.fold_id = block_fold_id(d);
    fold.test_indices.assign(first, last);
    std::sort(fold.test_indices.begin(), fold.test_indices.end());
    fold.train_indices.reserve(n - fold.test_indices.size());
    fold.train_indices.insert(fold.train_indices.end(), blocks.order.begin(), first);
    fold.train_indices.insert(fold.train_indices.end(), last, blocks.order.end());
  });
  return folds;
}

}  // namespace vantrel::geo_core::splits

namespace vantrel::geo_core {

SplitManifest spatial_block_cv(const CoordinateMatrix& coords, std::size_t n_folds, SplitMetadata metadata,
                               std::string split_id) {
  const splits::SpatialBlocks blocks = splits::checked_spatial_blocks(coords, n_folds, metadata, split_id);
  // Every fold lists every row once, as a test or a training row.
  splits::require_fold_capacity(n_folds, coords.rows(), coords.rows());
  return build_split_manifest(std::move(split_id), "spatial_block_cv", coords.rows(), splits::block_folds(blocks),
                              std::move(metadata));
}

}  // namespace vantrel::geo_core
