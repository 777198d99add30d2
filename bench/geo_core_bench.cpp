// Timings of the geo core's heavier operations on synthetic points.
//
//   geo_core_bench [rows=50000] [threads=0 (all)] [backend=cpu]
//
// The buffered split is also timed against the all-pairs scan it replaces (every training row
// against every test row, as an n x n distance matrix would have it; the matrix itself, n^2
// doubles, is not built) and the ratio is printed.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "vantrel/geo_core/feature_rows.hpp"
#include "vantrel/geo_core/spatial_weights.hpp"
#include "vantrel/geo_core/split_manifest.hpp"
#include "vantrel/geo_core/splits.hpp"

#include "bench_support.hpp"

using namespace vantrel::geo_core;

namespace {

using vantrel::bench::since_ms;
using vantrel::bench::uniform;

template <class F>
double best_ms(int reps, F&& f) {
  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, since_ms(t0));
  }
  return best;
}

// Training rows kept by the all-pairs scan, summed over the folds.
std::size_t all_pairs_kept(const CoordinateMatrix& c, const SplitManifest& blocks, double buffer) {
  std::size_t kept = 0;
  for (const SplitFold& fold : blocks.folds) {
    std::vector<char> keep(fold.train_indices.size(), 0);
    tbb::parallel_for(std::size_t{0}, fold.train_indices.size(), [&](std::size_t k) {
      const std::uint64_t r = fold.train_indices[k];
      bool near = false;
      for (std::uint64_t t : fold.test_indices) {
        const double dx = c.x[r] - c.x[t], dy = c.y[r] - c.y[t];
        near = near || std::sqrt(dx * dx + dy * dy) <= buffer;
      }
      keep[k] = !near;
    });
    for (char k : keep) kept += static_cast<std::size_t>(k);
  }
  return kept;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 50000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 0;
  const std::string backend = argc > 3 ? argv[3] : "cpu";
  tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
  arena.execute([&] {
    std::printf("rows=%zu threads=%d backend=%s\n", rows, tbb::this_task_arena::max_concurrency(), backend.c_str());
    std::uint64_t seed = 7;
    std::vector<double> x(rows), y(rows);
    for (std::size_t r = 0; r < rows; ++r) {
      x[r] = uniform(seed) * 1000.0;
      y[r] = uniform(seed) * 1000.0;
    }
    const CoordinateMatrix coords = coordinate_matrix_new(x, y, std::nullopt, std::nullopt);
    const SplitMetadata metadata =
        split_manifest_metadata_new("sha256:bench", "EPSG:3857", "bench", {}, std::nullopt, rows);

    SplitManifest blocks;
    std::printf("spatial_block_cv_ms=%.1f (5 folds)\n",
                best_ms(3, [&] { blocks = spatial_block_cv(coords, 5, metadata, "bench"); }));
    std::printf("manifest_hash_ms=%.1f (%zu JSON bytes)\n", best_ms(3, [&] { split_manifest_hash(blocks); }),
                split_manifest_to_json(blocks).size());

    const double buffer = 10.0;
    SplitManifest buffered;
    const double buffered_ms =
        best_ms(3, [&] { buffered = buffered_spatial_cv(coords, 5, buffer, backend, metadata, "bench"); });
    std::size_t kept = 0;
    for (const SplitFold& f : buffered.folds) kept += f.train_indices.size();
    std::printf("buffered_spatial_cv_ms=%.1f (5 folds, buffer %.0f, %zu training rows kept)\n", buffered_ms, buffer,
                kept);
    // On an accelerator the distances are single precision, so rows near the buffer may fall the
    // other way.
    if (rows <= 200000) {
      std::size_t reference = 0;
      const double scan_ms = best_ms(1, [&] { reference = all_pairs_kept(coords, blocks, buffer); });
      std::printf("all_pairs_scan_ms=%.1f (kept %zu, %s) ratio=%.1fx\n", scan_ms, reference,
                  reference == kept ? "same" : "differs", scan_ms / buffered_ms);
    }

    std::vector<PlanarPoint> origins(rows), destinations(rows);
    for (std::size_t r = 0; r < rows; ++r) {
      origins[r] = PlanarPoint{x[r], y[r]};
      destinations[r] = PlanarPoint{y[r], x[r] + 1.0};
    }
    std::printf("route_feature_rows_ms=%.2f\n", best_ms(5, [&] { route_feature_rows(origins, destinations, backend); }));
    std::printf("local_frame_feature_rows_ms=%.2f\n",
                best_ms(5, [&] { local_frame_feature_rows(origins, {1, 2}, {3, 4}, backend); }));
    const std::vector<PlanarPoint> anchors(origins.begin(), origins.begin() + 64);
    std::printf("radial_anchor_distance_rows_ms=%.2f (64 anchors)\n",
                best_ms(5, [&] { radial_anchor_distance_rows(origins, anchors, backend); }));

    std::vector<SpatialEdge> edges;
    edges.reserve(rows * 8);
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t k = 1; k <= 8; ++k) edges.emplace_back(r, (r * 31 + k * 977) % rows, uniform(seed));
    }
    SpatialWeights w;
    std::printf("spatial_weights_from_edges_ms=%.1f (%zu edges, symmetric)\n",
                best_ms(3, [&] { w = spatial_weights_from_edges(rows, edges, true); }), edges.size());
    std::printf("spatial_weights_row_normalize_ms=%.1f\n", best_ms(3, [&] { spatial_weights_row_normalize(w); }));
    std::printf("spatial_weights_is_symmetric_ms=%.1f\n", best_ms(3, [&] { spatial_weights_is_symmetric(w, 0.0); }));
  });
  return 0;
}
