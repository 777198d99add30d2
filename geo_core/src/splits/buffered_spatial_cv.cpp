#include <algorithm>
#include <cmath>
#include <utility>

#include "../accelerated.hpp"
#include "../parallel.hpp"
#include "spatial_blocks.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/geo_core/error.hpp"
#include "vantrel/geo_core/splits.hpp"

namespace vantrel::geo_core {

namespace {

struct Point {
  double x, y;
};

// Training rows (positions into `train`) that lie within `buffer` of some test point.
using DropFlags = std::vector<std::uint8_t>;

// Double precision. The test block is a run of the spatial order, so its points are sorted by x;
// each training row only looks at the test points whose x lies near its own. A point outside that
// window is farther than `buffer` in x alone, so its distance, computed in full, would be too: the
// window's half-width `reach` exceeds the buffer by a relative margin far above the rounding of
// the distance formula, and stays above the range where squares lose precision to underflow.
DropFlags near_test_block_cpu(const std::vector<Point>& train, const std::vector<Point>& test, double buffer) {
  const double reach = std::max(buffer * (1.0 + 1e-9), 1e-150);
  DropFlags drop(train.size(), 0);
  parallel::for_each_index(train.size(), 512, [&](std::size_t k) {
    const Point r = train[k];
    // x_t - x_r grows with x_t, so both window ends are partition points of the sorted block.
    const auto first = std::partition_point(test.begin(), test.end(), [&](const Point& t) { return t.x - r.x < -reach; });
    const auto last = std::partition_point(first, test.end(), [&](const Point& t) { return t.x - r.x <= reach; });
    for (auto t = first; t != last; ++t) {
      const double dx = r.x - t->x, dy = r.y - t->y;
      if (std::sqrt(dx * dx + dy * dy) <= buffer) {
        drop[k] = 1;
        return;
      }
    }
  });
  return drop;
}

// Single precision squared distances from the accelerator, in blocks of training rows small
// enough that no block of distances grows beyond a few million values.
DropFlags near_test_block_accelerated(const accel::BackendSelection& selection, const std::vector<Point>& train,
                                      const std::vector<Point>& test, double buffer) {
  constexpr std::size_t kDistancesPerBlock = std::size_t{1} << 22;
  std::vector<float> right(2 * test.size());
  for (std::size_t t = 0; t < test.size(); ++t) {
    right[2 * t] = static_cast<float>(test[t].x);
    right[2 * t + 1] = static_cast<float>(test[t].y);
  }
  const std::size_t block = std::max<std::size_t>(1, kDistancesPerBlock / test.size());
  DropFlags drop(train.size(), 0);
  std::vector<float> left;
  for (std::size_t k0 = 0; k0 < train.size(); k0 += block) {
    const std::size_t k1 = std::min(train.size(), k0 + block);
    left.resize(2 * (k1 - k0));
    for (std::size_t k = k0; k < k1; ++k) {
      left[2 * (k - k0)] = static_cast<float>(train[k].x);
      left[2 * (k - k0) + 1] = static_cast<float>(train[k].y);
    }
    const std::vector<float> squared = accelerated::pairwise_squared_distances(selection, left, right, 2);
    for (std::size_t k = k0; k < k1; ++k) {
      const float* row = squared.data() + (k - k0) * test.size();
      for (std::size_t t = 0; t < test.size(); ++t) {
        if (std::sqrt(std::max(static_cast<double>(row[t]), 0.0)) <= buffer) {
          drop[k] = 1;
          break;
        }
      }
    }
  }
  return drop;
}

}  // namespace

SplitManifest buffered_spatial_cv(const CoordinateMatrix& coords, std::size_t n_folds, double buffer_distance,
                                  std::string_view backend, SplitMetadata metadata, std::string split_id) {
  if (!std::isfinite(buffer_distance) || buffer_distance < 0.0) {
    throw_geo_error("buffer_distance must be finite and non-negative");
  }
  const splits::SpatialBlocks blocks = splits::checked_spatial_blocks(coords, n_folds, metadata, split_id);
  const accel::BackendSelection selection =
      accelerated::select_backend(backend, accel::AcceleratorOperation::PairwiseDistance);
  // No fold lists more than every row once.
  splits::require_fold_capacity(n_folds, coords.rows(), coords.rows());
  const std::size_t n = coords.rows();
  // n * n distances reach 16384 from 128 rows.
  const bool accelerate = !accelerated::runs_on_cpu(selection) && n >= 128;

  std::vector<Point> spatial(n);  // the points in spatial order
  for (std::size_t p = 0; p < n; ++p) spatial[p] = Point{coords.x[blocks.order[p]], coords.y[blocks.order[p]]};

  std::vector<SplitFold> folds(blocks.count());
  for (std::size_t d = 0; d < blocks.count(); ++d) {
    // Each fold compares its training rows with its test block: a natural point to stop on request.
    accel::check_interrupt();
    const std::size_t lo = blocks.bounds[d], hi = blocks.bounds[d + 1];
    const std::vector<Point> test(spatial.begin() + static_cast<std::ptrdiff_t>(lo),
                                  spatial.begin() + static_cast<std::ptrdiff_t>(hi));
    std::vector<Point> train;
    std::vector<std::size_t> train_rows;
    train.reserve(n - (hi - lo));
    train_rows.reserve(n - (hi - lo));
    for (std::size_t p = 0; p < n; ++p) {
      if (p >= lo && p < hi) continue;
      train.push_back(spatial[p]);
      train_rows.push_back(blocks.order[p]);
    }
    const DropFlags drop = accelerate ? near_test_block_accelerated(selection, train, test, buffer_distance)
                                      : near_test_block_cpu(train, test, buffer_distance);
    SplitFold& fold = folds[d];
    fold.fold_id = splits::block_fold_id(d);
    fold.test_indices.assign(blocks.order.begin() + static_cast<std::ptrdiff_t>(lo),
                             blocks.order.begin() + static_cast<std::ptrdiff_t>(hi));
    std::sort(fold.test_indices.begin(), fold.test_indices.end());
    for (std::size_t k = 0; k < train.size(); ++k) {
      if (!drop[k]) fold.train_indices.push_back(train_rows[k]);
    }
  }
  return build_split_manifest(std::move(split_id), "buffered_spatial_cv", n, std::move(folds), std::move(metadata));
}

}  // namespace vantrel::geo_core
