#include <cmath>
#include <limits>
#include <random>

#include "test_support.hpp"
#include "vantrel/accel/error.hpp"
#include "vantrel/geo_core/splits.hpp"

namespace vantrel::geo_core {
namespace {

using testing::FoldView;
using testing::folds_of;
using testing::geo_error;
using testing::metadata;
using testing::points;

// The folds as the full n x n distance matrix gives them: spatial blocks whose training rows
// within `buffer` of any test row are dropped.
std::vector<FoldView> reference_folds(const CoordinateMatrix& c, std::size_t n_folds, double buffer) {
  std::vector<FoldView> folds = folds_of(spatial_block_cv(c, n_folds, metadata(c.rows()), "reference"));
  for (FoldView& fold : folds) {
    std::vector<std::uint64_t> kept;
    for (std::uint64_t r : fold.train) {
      bool near = false;
      for (std::uint64_t t : fold.test) {
        const double dx = c.x[r] - c.x[t], dy = c.y[r] - c.y[t];
        near = near || std::sqrt(dx * dx + dy * dy) <= buffer;
      }
      if (!near) kept.push_back(r);
    }
    fold.train = kept;
  }
  return folds;
}

TEST(BufferedSpatialCv, DropsTrainingRowsNearTheTestBlock) {
  // A 3 x 3 grid, row 3i + j at (i, j): the blocks are rows 0-3 and rows 4-8.
  std::vector<double> x, y;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      x.push_back(i);
      y.push_back(j);
    }
  }
  const CoordinateMatrix grid = points(x, y);
  const SplitManifest m = buffered_spatial_cv(grid, 2, 1.0, "cpu", metadata(9), "buffered");
  EXPECT_EQ(m.split_kind, "buffered_spatial_cv");
  // A training row at distance exactly 1 from a test row is dropped.
  EXPECT_EQ(folds_of(m), (std::vector<FoldView>{{"block_0", {7, 8}, {0, 1, 2, 3}}, {"block_1", {0}, {4, 5, 6, 7, 8}}}));
  EXPECT_EQ(folds_of(buffered_spatial_cv(grid, 2, 0.99, "cpu", metadata(9), "b")),
            (std::vector<FoldView>{{"block_0", {4, 5, 6, 7, 8}, {0, 1, 2, 3}}, {"block_1", {0, 1, 2, 3}, {4, 5, 6, 7, 8}}}));

  // A zero buffer drops only training rows lying on a test point.
  const CoordinateMatrix twins = points({0, 1, 1, 5}, {0, 0, 0, 5});
  EXPECT_EQ(folds_of(buffered_spatial_cv(twins, 2, -0.0, "cpu", metadata(4), "b")),
            (std::vector<FoldView>{{"block_0", {3}, {0, 1}}, {"block_1", {0}, {2, 3}}}));
  // Every training row dropped: the manifest refuses the fold.
  EXPECT_EQ(geo_error([&] { buffered_spatial_cv(grid, 3, 1.0, "cpu", metadata(9), "b"); }), "invalid split fold");
}

TEST(BufferedSpatialCv, ChecksBufferThenBlocksThenBackend) {
  const CoordinateMatrix three = points({0, 1, 2}, {0, 0, 0});
  for (double bad : {-1.0, -1e-300, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(geo_error([&] { buffered_spatial_cv(three, 9, bad, "nope", metadata(7), "b"); }),
              "buffer_distance must be finite and non-negative");
  }
  EXPECT_EQ(geo_error([&] { buffered_spatial_cv(three, 9, 1.0, "nope", metadata(3), "b"); }),
            "n_folds must be between 2 and row count");
  EXPECT_EQ(geo_error([&] { buffered_spatial_cv(three, 2, 1.0, "nope", metadata(4), "b"); }),
            "coordinates length must match row_count");
  std::string unknown;
  try {
    accel::select_backend_for_operation("GPU9", accel::AcceleratorOperation::PairwiseDistance);
  } catch (const accel::AcceleratorError& error) {
    unknown = error.what();
  }
  ASSERT_FALSE(unknown.empty());
  EXPECT_EQ(geo_error([&] { buffered_spatial_cv(three, 2, 0.5, "GPU9", metadata(3), "b"); }), unknown);
  EXPECT_EQ(geo_error([&] { buffered_spatial_cv(three, 2, 0.5, "cuda", metadata(3), "b"); })
                .rfind("requested compute backend \"cuda\" is not available in this build; available backends: cpu", 0),
            0u);
}

TEST(BufferedSpatialCv, MatchesTheFullDistanceMatrix) {
  std::mt19937_64 rng(11);
  // Integer grids with many exact ties at the buffer, and spread-out doubles.
  std::uniform_int_distribution<int> cell(0, 12);
  std::vector<double> gx, gy;
  for (int k = 0; k < 400; ++k) {
    gx.push_back(cell(rng));
    gy.push_back(cell(rng));
  }
  std::normal_distribution<double> spread(0.0, 1e3);
  std::vector<double> sx, sy;
  for (int k = 0; k < 3000; ++k) {
    sx.push_back(spread(rng));
    sy.push_back(k % 7 == 0 ? 0.0 : spread(rng));
  }
  const CoordinateMatrix grid = points(gx, gy), spread_points = points(sx, sy);
  for (double buffer : {0.0, 1.0, std::sqrt(2.0), 2.0, 5.0}) {
    for (std::size_t folds : {2u, 5u}) {
      if (buffer >= 2.0 && folds == 5) continue;  // every training row of some fold would go
      EXPECT_EQ(folds_of(buffered_spatial_cv(grid, folds, buffer, "cpu", metadata(400), "g")),
                reference_folds(grid, folds, buffer))
          << buffer << " " << folds;
    }
  }
  for (double buffer : {0.0, 10.0, 250.0}) {
    EXPECT_EQ(folds_of(buffered_spatial_cv(spread_points, 4, buffer, "cpu", metadata(3000), "s")),
              reference_folds(spread_points, 4, buffer))
        << buffer;
  }
}

TEST(BufferedSpatialCv, AcceleratedFoldsEqualTheCpuFolds) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU adapter on this machine";
  // Small integer coordinates make the single-precision squared distances exact, so even rows at
  // exactly the buffer distance fall the same way on both paths.
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<int> cell(0, 60);
  for (std::size_t n : {128u, 4200u}) {
    std::vector<double> x, y;
    for (std::size_t k = 0; k < n; ++k) {
      x.push_back(cell(rng));
      y.push_back(cell(rng));
    }
    const CoordinateMatrix c = points(x, y);
    for (double buffer : {0.0, 3.0}) {
      EXPECT_EQ(buffered_spatial_cv(c, 3, buffer, "webgpu", metadata(n), "a"),
                buffered_spatial_cv(c, 3, buffer, "cpu", metadata(n), "a"))
          << n << " " << buffer;
    }
  }
}

}  // namespace
}  // namespace vantrel::geo_core
