#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "market/fit_core.hpp"
#include "market/frame_view.hpp"
#include "market_test_support.hpp"
#include "vantrel/geo_st/market/fit.hpp"
#include "vantrel/geo_st/market/forecast.hpp"

namespace vantrel::geo_st::market {
namespace {

using testing::nan;

TEST(MarketIntervalCalibration, CutPoints) {
  struct Case {
    std::size_t rows;
    std::uint64_t horizon;
    std::size_t holdout;
    std::vector<std::size_t> cuts;
  };
  const std::vector<Case> cases = {
      {3, 1, 1, {}},         // T <= 2k + 1: no refit
      {4, 1, 1, {2, 3}},     // j = 3 leaves a cut of 1 row < k + 1
      {6, 1, 1, {3, 4, 5}},
      {8, 4, 2, {4, 6}},     // 2 is below k + 1 = 3
      {5, 9, 1, {2, 3, 4}},  // k = min(T / 4, H) = 1
      {100, 7, 7, {79, 86, 93}},
      {2, 1, 1, {}},  // T / 4 = 0, raised to 1
  };
  for (const Case& c : cases) {
    const IntervalCuts plan = interval_cut_points(c.rows, c.horizon);
    EXPECT_EQ(plan.holdout, c.holdout) << c.rows;
    EXPECT_EQ(plan.cuts, c.cuts) << c.rows;
  }
}

TEST(MarketIntervalCalibration, ConformalRank) {
  const auto ascending = [](std::size_t n) {
    std::vector<double> scores;
    for (std::size_t i = n; i > 0; --i) scores.push_back(1.0 + static_cast<double>(i));  // 2 .. n + 1, reversed
    return scores;
  };
  EXPECT_EQ(conformal_multiplier(ascending(7)), 1.0);    // fewer than 8 scores
  EXPECT_EQ(conformal_multiplier(ascending(8)), 9.0);    // the largest
  EXPECT_EQ(conformal_multiplier(ascending(10)), 11.0);  // the largest
  EXPECT_EQ(conformal_multiplier(ascending(19)), 19.0);  // the second largest
  EXPECT_EQ(conformal_multiplier(ascending(100)), 92.0); // the 91st smallest
  EXPECT_EQ(conformal_multiplier(std::vector<double>(12, 0.5)), 1.0);  // never below 1
  std::vector<double> with_nan = ascending(8);
  with_nan[3] = nan;  // NaN sorts last, and sits at the rank
  EXPECT_EQ(conformal_multiplier(with_nan), 1.0);
  std::vector<double> with_inf = ascending(100);
  with_inf[50] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(conformal_multiplier(with_inf), 93.0);
}

TEST(MarketIntervalCalibration, CalibratedIntervalsCoverAboutNinetyPercent) {
  testing::PlantedPanel p;
  p.lanes = 24;
  p.origins = 4;
  p.rows = 200;
  p.origin_shock = 0.08;
  p.own_noise = 0.05;
  p.seed = 11;
  const MarketPanelFrame whole = testing::planted_frame(p);
  // Fit on the first 186 rows, forecast the last 14.
  MarketPanelFrame train = whole;
  const std::size_t cut = 186;
  train.timestamps.resize(cut);
  train.primary.resize(cut);
  train.secondary.resize(cut);
  train.calendar.resize(cut);
  train.horizon = 14;
  MarketStructureConfig config = testing::quick_config();
  config.calibrate_intervals = true;
  MarketStructureForecaster model = new_market_structure_forecaster(config);
  fit_market_structure(model, train);
  EXPECT_GE(model.interval_calibration_multiplier, 1.0);
  const auto rows = forecast_market(model, 14, std::nullopt);
  double covered = 0.0;
  for (std::size_t h = 0; h < 14; ++h) {
    for (std::size_t l = 0; l < p.lanes; ++l) {
      const MarketForecastRow& row = rows[h * p.lanes + l];
      const double y = whole.primary[cut + h][l];
      covered += (y >= row.primary_lower && y <= row.primary_upper) ? 1.0 : 0.0;
    }
  }
  const double coverage = covered / (14.0 * static_cast<double>(p.lanes));
  EXPECT_GT(coverage, 0.8);
  EXPECT_LT(coverage, 0.99);
}

TEST(MarketIntervalCalibration, SkipsCutsWhoseTruncatedFrameCannotBeFitted) {
  // Lane 1 is observed only in the last 3 rows and has no group: the frame is valid, but the
  // refits on the first 9, 12 and 15 rows (k = 3) see it unobserved with nothing to pool from.
  // Those cuts are skipped instead of failing the fit.
  MarketPanelFrame frame = testing::small_frame(3, 18);
  frame.horizon = 3;
  for (std::size_t t = 0; t < 15; ++t) frame.primary[t][1] = nan;
  frame.hierarchy_groups[1].clear();
  MarketStructureConfig config = testing::quick_config();
  config.calibrate_intervals = true;
  MarketStructureForecaster model = new_market_structure_forecaster(config);
  fit_market_structure(model, frame);
  EXPECT_EQ(model.interval_calibration_multiplier, 1.0);
  // With a group to pool from every cut fits; lane 1's unobserved tail rows add no score.
  frame.hierarchy_groups[1] = {"all"};
  for (std::size_t t = 0; t < 18; ++t) frame.primary[t][0] = 10.0 + 3.0 * static_cast<double>(t % 4);
  MarketStructureForecaster grouped = new_market_structure_forecaster(config);
  fit_market_structure(grouped, frame);
  EXPECT_GE(grouped.interval_calibration_multiplier, 1.0);
}

}  // namespace
}  // namespace vantrel::geo_st::market
