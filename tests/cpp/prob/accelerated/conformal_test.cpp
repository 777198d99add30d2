#include "accelerated/accelerated_support.hpp"
#include "vantrel/prob/conformal/nearest_conformal.hpp"

namespace vantrel::prob {
namespace {

using namespace testing;
using AcceleratedConformal = WebGpuPaths;

TEST_F(AcceleratedConformal, NearestNeighboursAgreeWithTheCpuOnExactDistances) {
  // Coordinates in eighths keep every squared distance exact in single precision, so both paths
  // rank (and break ties) the same way.
  const std::size_t n = 220, queries = 90;  // 19800 pairs
  Values cx = uniform_values(n, 700, 0.0, 12.0), cy = uniform_values(n, 701, 0.0, 12.0);
  Values qx = uniform_values(queries, 702, 0.0, 12.0), qy = uniform_values(queries, 703, 0.0, 12.0);
  for (Values* v : {&cx, &cy, &qx, &qy}) {
    for (double& x : *v) x = std::round(x * 8.0) / 8.0;
  }
  const Values actual = uniform_values(n, 704, -1.0, 1.0);
  const Values prediction(n, 0.0);
  const ConformalSplitLayout layout{1, 1, 2, 2};
  for (const std::uint64_t k : {1u, 9u, 400u}) {
    EXPECT_EQ(nearest_conformal_residual_quantiles(actual, prediction, cx, cy, qx, qy, k, layout, 0.1, "webgpu"),
              nearest_conformal_residual_quantiles(actual, prediction, cx, cy, qx, qy, k, layout, 0.1, "cpu"))
        << k;
  }
  // Coordinates beyond single precision are refused by the accelerator in its own words.
  Values far = qx;
  far[3] = 1e300;
  EXPECT_EQ(error_of([&] {
              nearest_conformal_residual_quantiles(actual, prediction, cx, cy, far, qy, 3, layout, 0.1, "webgpu");
            }),
            "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths");
}

}  // namespace
}  // namespace vantrel::prob
