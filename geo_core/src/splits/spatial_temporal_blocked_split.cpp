#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>

#include "../parallel.hpp"
#include "spatial_blocks.hpp"
#include "vantrel/geo_core/error.hpp"
#include "vantrel/geo_core/splits.hpp"

namespace vantrel::geo_core {

SplitManifest spatial_temporal_blocked_split(const CoordinateMatrix& coords, const TimeIndex& time,
                                             std::size_t n_spatial_folds, std::size_t min_train_time,
                                             std::size_t horizon, SplitMetadata metadata, std::string split_id) {
  const std::size_t n = coords.rows();
  if (n != time.timestamps.size() || n != metadata.row_count || min_train_time > n || horizon > n - min_train_time) {
    throw_geo_error("coordinate, time, and temporal split sizes are inconsistent");
  }
  const splits::SpatialBlocks blocks = splits::checked_spatial_blocks(coords, n_spatial_folds, metadata, split_id);
  // No fold lists more than the training and the test windows.
  splits::require_fold_capacity(n_spatial_folds, n, min_train_time + horizon);
  std::vector<std::size_t> block_of(n);
  for (std::size_t d = 0; d < blocks.count(); ++d) {
    for (std::size_t p = blocks.bounds[d]; p < blocks.bounds[d + 1]; ++p) block_of[blocks.order[p]] = d;
  }

  // The training window is the first min_train_time rows in time order, the test window the next
  // `horizon` rows; equal timestamps keep their row order.
  enum : std::uint8_t { kNeither, kTrainWindow, kTestWindow };
  std::vector<std::size_t> by_time(n);
  std::iota(by_time.begin(), by_time.end(), std::size_t{0});
  std::stable_sort(by_time.begin(), by_time.end(),
                   [&](std::size_t a, std::size_t b) { return time.timestamps[a] < time.timestamps[b]; });
  std::vector<std::uint8_t> window(n, kNeither);
  for (std::size_t k = 0; k < min_train_time; ++k) window[by_time[k]] = kTrainWindow;
  for (std::size_t k = min_train_time; k < min_train_time + horizon; ++k) window[by_time[k]] = kTestWindow;

  std::vector<SplitFold> folds(blocks.count());
  parallel::for_each_index(folds.size(), 1, [&](std::size_t d) {
    SplitFold& fold = folds[d];
    fold.fold_id = splits::block_fold_id(d);
    for (std::size_t r = 0; r < n; ++r) {
      const bool in_block = block_of[r] == d;
      if (window[r] == kTrainWindow && !in_block) fold.train_indices.push_back(r);
      if (window[r] == kTestWindow && in_block) fold.test_indices.push_back(r);
    }
  });
  return build_split_manifest(std::move(split_id), "spatial_temporal_blocked_split", n, std::move(folds),
                              std::move(metadata));
}

}  // namespace vantrel::geo_core
