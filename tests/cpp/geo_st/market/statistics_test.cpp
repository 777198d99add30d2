#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "market/frame_view.hpp"
#include "market/panels.hpp"
#include "market/statistics.hpp"
#include "market_test_support.hpp"

namespace vantrel::geo_st::market {
namespace {

using testing::error_of;
using testing::frame_error;
using testing::nan;

// A frame of `columns` (one list of primary values per lane over the same rows), every lane in the
// groups given, secondary values 1.
MarketPanelFrame columns_frame(const std::vector<std::vector<double>>& columns,
                               const std::vector<std::vector<std::string>>& groups) {
  MarketPanelFrame f = testing::small_frame(columns.size(), columns.front().size());
  for (std::size_t l = 0; l < columns.size(); ++l) {
    for (std::size_t t = 0; t < columns[l].size(); ++t) {
      f.primary[t][l] = columns[l][t];
      f.secondary[t][l] = 1.0;
    }
    f.hierarchy_groups[l] = groups[l];
  }
  return f;
}

const double e1 = std::exp(1.0);
const double e2 = std::exp(2.0);

TEST(MarketLaneStatistics, PoolsLevelsTowardsTheFirstObservedGroup) {
  // Lane A: 2 observations of log value 1, lane B: 6 of log value 2, one group: G = 1.75.
  const MarketPanelFrame f =
      columns_frame({{e1, e1, nan, nan, nan, nan}, {e2, e2, e2, e2, e2, e2}}, {{"g"}, {"g"}});
  const FrameView view = view_of(f);
  const Panels panels = build_panels(view);
  const double log1 = std::log(e1), log2 = std::log(e2);
  const double g = (log1 + log1 + log2 + log2 + log2 + log2 + log2 + log2) / 8.0;
  const std::vector<double> means = pooled_primary_means(view, panels);
  EXPECT_EQ(means[0], (8.0 * g + 2.0 * ((log1 + log1) / 2.0)) / 10.0);
  EXPECT_NEAR(means[0], 1.6, 1e-15);
  EXPECT_NEAR(means[1], 26.0 / 14.0, 1e-15);
}

TEST(MarketLaneStatistics, LevelsAndScalesOfLanesWithoutTheirOwnData) {
  // Lane 0: no group, its own mean. Lane 1: never observed, its first group ("empty") has no
  // observation, its second ("b") has lane 2's. Lane 2: alone in "b", pooled towards its own mean.
  const MarketPanelFrame f = columns_frame(
      {{e1, e2, e1, e2}, {nan, nan, nan, nan}, {1.0, e2, e1, 1.0}}, {{}, {"empty", "b"}, {"b"}});
  const FrameView view = view_of(f);
  const Panels panels = build_panels(view);
  const double l1 = std::log(e1), l2 = std::log(e2);
  const std::vector<double> means = pooled_primary_means(view, panels);
  EXPECT_EQ(means[0], (l1 + l2 + l1 + l2) / 4.0);
  const double b = (0.0 + l2 + l1 + 0.0) / 4.0;
  EXPECT_EQ(means[1], (8.0 * b + 0.0 * 0.0) / 8.0);
  EXPECT_EQ(means[2], (8.0 * b + 4.0 * b) / 12.0);
  const std::vector<double> scales = pooled_primary_scales(view, panels, means);
  // Lane 1 takes group b's population deviation around the group's mean.
  double squares = 0.0;
  for (const double v : {0.0, l2, l1, 0.0}) squares += (v - b) * (v - b);
  EXPECT_EQ(scales[1], std::sqrt(squares / 4.0));
  const std::vector<double> radii = primary_interval_radii(panels, means, scales);
  EXPECT_EQ(radii[1], scales[1] * 1.28155);
}

TEST(MarketLaneStatistics, FailsForALaneWithoutUsableObservations) {
  const MarketPanelFrame f = columns_frame({{e1, e1, e1}, {nan, nan, nan}}, {{"a"}, {"empty"}});
  const FrameView view = view_of(f);
  const Panels panels = build_panels(view);
  EXPECT_EQ(error_of([&] { pooled_primary_means(view, panels); }),
            frame_error("lane 'lane1' has no observed primary values in any supplied hierarchy group"));
  EXPECT_EQ(error_of([&] { pooled_primary_scales(view, panels, {1.0, 0.0}); }),
            frame_error("lane 'lane1' has no hierarchy observations for uncertainty"));
}

TEST(MarketLaneStatistics, RadiusIsTheRankOfTheAbsoluteResiduals) {
  // Residual magnitudes 1, 2, ..., n in a scrambled row order around a level of 0: the radius is
  // magnitude k + 1 for the zero-based rank k.
  const std::vector<std::pair<std::size_t, double>> cases = {{1, 1.0}, {4, 4.0}, {9, 8.0}, {10, 9.0}, {20, 17.0}};
  for (const auto& [n, expected] : cases) {
    Panels panels;
    panels.rows = n;
    panels.lanes = 1;
    for (std::size_t t = 0; t < n; ++t) {
      const double magnitude = static_cast<double>((t * 7) % n + 1);
      panels.owned_primary.push_back({t % 2 == 0 ? magnitude : -magnitude});
      panels.owned_secondary.push_back({0.0});
      panels.owned_observed.push_back(1);
    }
    panels.log_primary = panels.owned_primary;
    panels.log_secondary = panels.owned_secondary;
    panels.observed = panels.owned_observed;
    EXPECT_EQ(primary_interval_radii(panels, {0.0}, {1.0})[0], expected) << n;
  }
}

TEST(MarketLaneStatistics, ScalesAndRadiiAreFloored) {
  // Lane 0 observed once, in group "a" with lane 2: its radius is that residual's size. Lane 1
  // constant and alone in its group: residuals of rounding size, scale and radius 1e-6.
  const MarketPanelFrame f = columns_frame({{nan, e2, nan}, {e1, e1, e1}, {e1, e1, e1}}, {{"a"}, {"c"}, {"a"}});
  const FrameView view = view_of(f);
  const Panels panels = build_panels(view);
  const std::vector<double> means = pooled_primary_means(view, panels);
  const std::vector<double> scales = pooled_primary_scales(view, panels, means);
  const std::vector<double> radii = primary_interval_radii(panels, means, scales);
  EXPECT_GT(radii[0], 0.1);
  EXPECT_EQ(radii[0], std::fabs(std::log(e2) - means[0]));
  EXPECT_EQ(scales[1], 1e-6);
  EXPECT_EQ(radii[1], 1e-6);
}

TEST(MarketLaneStatistics, SecondaryLevelsAndScalesAreLog1pMoments) {
  MarketPanelFrame f = testing::small_frame(1, 4);
  const std::vector<double> values{0.0, 1.0, 3.0, 7.0};
  for (std::size_t t = 0; t < 4; ++t) f.secondary[t][0] = values[t];
  const Panels panels = build_panels(view_of(f));
  const double logs[4] = {0.0, std::log(2.0), std::log(4.0), std::log(8.0)};
  const double mean = (logs[0] + logs[1] + logs[2] + logs[3]) / 4.0;
  EXPECT_EQ(secondary_means(panels)[0], mean);
  double squares = 0.0;
  for (const double v : logs) squares += (v - mean) * (v - mean);
  EXPECT_EQ(secondary_scales(panels, {mean})[0], std::sqrt(squares / 4.0));
}

}  // namespace
}  // namespace vantrel::geo_st::market
