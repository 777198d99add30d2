#include "accelerated/accelerated_support.hpp"
#include "vantrel/prob/scores/distribution_scores.hpp"
#include "vantrel/prob/scores/pit.hpp"
#include "vantrel/prob/scores/point_scores.hpp"

namespace vantrel::prob {
namespace {

using namespace testing;
using AcceleratedScores = WebGpuPaths;

TEST_F(AcceleratedScores, PointScoresAgreeWithTheCpu) {
  const std::size_t n = 10000;  // 2n and 4n residual elements: both past the threshold
  const Values y = grid_values(n, 500, -4.0, 4.0);
  const Values p = grid_values(n, 501, -4.0, 4.0);
  const Values w = grid_values(n, 502, 0.0, 2.0);
  for (const double q : {0.1, 0.5, 0.85}) {
    expect_close(weighted_pinball_loss(y, p, q, "webgpu"), weighted_pinball_loss(y, p, q, "cpu"));
    expect_close(weighted_pinball_loss(y, p, q, "webgpu", w), weighted_pinball_loss(y, p, q, "cpu", w));
  }
  Values lower(n), upper(n);
  for (std::size_t i = 0; i < n; ++i) {
    lower[i] = std::min(y[i], p[i]) - 0.5;
    upper[i] = std::max(y[i] + 0.25, p[i]);
  }
  const IntervalCoverage gpu = prob_interval_coverage(p, lower, upper, "webgpu", w);
  const IntervalCoverage cpu = prob_interval_coverage(p, lower, upper, "cpu", w);
  EXPECT_EQ(gpu.coverage, cpu.coverage);
  expect_close(gpu.width, cpu.width);
  Values targets(n), probabilities(n);
  for (std::size_t i = 0; i < n; ++i) {
    targets[i] = y[i] > 0.0 ? 1.0 : 0.0;
    probabilities[i] = (p[i] + 4.0) / 8.0;
  }
  expect_close(weighted_brier_score(targets, probabilities, "webgpu"), weighted_brier_score(targets, probabilities, "cpu"));
}

TEST_F(AcceleratedScores, DistributionScoresAndPitAgreeWithTheCpu) {
  const std::size_t n = 3000;
  const Values levels{0.05, 0.25, 0.5, 0.75, 0.95};  // 2·n·m = 30000
  const Values y = grid_values(n, 510, -3.0, 3.0);
  Table rows(n);
  for (std::size_t i = 0; i < n; ++i) {
    rows[i] = grid_values(levels.size(), 600 + static_cast<unsigned>(i), -3.0, 3.0);
    std::sort(rows[i].begin(), rows[i].end());
  }
  expect_close(crps_from_quantiles(y, levels, rows, "webgpu"), crps_from_quantiles(y, levels, rows, "cpu"));
  EXPECT_EQ(pit_histogram(y, levels, rows, 20, "webgpu"), pit_histogram(y, levels, rows, 20, "cpu"));

  const Values median = grid_values(n, 520, -1.0, 1.0);
  Values l1(n), u1(n), l2(n), u2(n);
  for (std::size_t i = 0; i < n; ++i) {
    l1[i] = rows[i][0];
    u1[i] = rows[i][4];
    l2[i] = rows[i][1];
    u2[i] = rows[i][3];
  }
  const std::vector<CentralInterval> intervals{{0.1, l1, u1}, {0.5, l2, u2}};
  expect_close(weighted_interval_score(y, median, intervals, "webgpu"), weighted_interval_score(y, median, intervals, "cpu"));
}

}  // namespace
}  // namespace vantrel::prob
