#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "market/frame_view.hpp"
#include "market/panels.hpp"
#include "market/terms.hpp"
#include "market_test_support.hpp"
#include "vantrel/geo_st/market/fit.hpp"

namespace vantrel::geo_st::market {
namespace {

using testing::nan;

// Log primary values v (level 0, every value observed), secondary values s.
MarketPanelFrame frame_of(const std::vector<double>& v, const std::vector<double>& s, std::int64_t first = 0) {
  MarketPanelFrame f = testing::small_frame(1, v.size());
  for (std::size_t t = 0; t < v.size(); ++t) {
    f.timestamps[t] = first + static_cast<std::int64_t>(t);
    f.primary[t][0] = std::exp(v[t]);
    f.secondary[t][0] = s[t];
  }
  return f;
}

TEST(MarketTerms, WeeklySlotsAreTimestampsModuloSeven) {
  EXPECT_EQ(weekly_slot(0), 0u);
  EXPECT_EQ(weekly_slot(7), 0u);
  EXPECT_EQ(weekly_slot(13), 6u);
  EXPECT_EQ(weekly_slot(-1), 6u);
  EXPECT_EQ(weekly_slot(-7), 0u);
  EXPECT_EQ(weekly_slot(INT64_MIN), 6u);
  // Rows 0..13 from timestamp -1: rows 0 and 7 fall into slot 6, rows 1 and 8 into slot 0.
  std::vector<double> v(14);
  for (std::size_t t = 0; t < 14; ++t) v[t] = static_cast<double>(t);
  MarketPanelFrame f = frame_of(v, std::vector<double>(14, 0.0), -1);
  f.primary[8][0] = nan;
  const FrameView view = view_of(f);
  const Panels panels = build_panels(view);
  const std::vector<double> level{0.0};
  const auto weekly = weekly_primary_terms(view, panels, level);
  EXPECT_EQ(weekly[6][0], (std::log(std::exp(0.0)) + std::log(std::exp(7.0))) / 2.0);
  EXPECT_EQ(weekly[0][0], std::log(std::exp(1.0)));  // row 8 unobserved
  MarketPanelFrame few = frame_of({1.0, 2.0, 3.0}, {0.0, 0.0, 0.0});
  const Panels few_panels = build_panels(view_of(few));
  EXPECT_EQ(weekly_primary_terms(view_of(few), few_panels, level)[5][0], 0.0);  // a slot without rows
}

TEST(MarketTerms, CalendarSlopesAreGuardedAndClamped) {
  std::vector<double> v{0.0, 0.1, 0.0, 0.1, 0.0, 0.1};
  MarketPanelFrame f = frame_of(v, {1.0, 1.2, 1.0, 1.2, 1.0, 1.2});
  // Feature 0 constant, feature 1 alternating (slope 0.1 on the primary), feature 2 tiny steps
  // (a steep slope, clamped).
  for (std::size_t t = 0; t < 6; ++t) f.calendar[t] = {3.0, static_cast<double>(t % 2), 0.001 * (t % 2)};
  const FrameView view = view_of(f);
  const Panels panels = build_panels(view);
  const std::vector<double> level{0.0};
  const std::vector<double> p = primary_calendar_weights(view, panels, level);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], 0.0);
  EXPECT_NEAR(p[1], 0.1, 1e-12);
  EXPECT_EQ(p[2], 0.25);
  const std::vector<double> s = secondary_calendar_weights(view, panels, {0.0});
  EXPECT_EQ(s[0], 0.0);
  EXPECT_NEAR(s[1], std::log(2.2) - std::log(2.0), 1e-12);
  EXPECT_EQ(s[2], 0.25);
  // Only one row with an observation: no primary slope; the secondary one stands.
  for (std::size_t t = 1; t < 6; ++t) f.primary[t][0] = nan;
  const Panels sparse = build_panels(view_of(f));
  EXPECT_EQ(primary_calendar_weights(view_of(f), sparse, level), (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_NE(secondary_calendar_weights(view_of(f), sparse, {0.0})[1], 0.0);
  // Width 0: no weights at all.
  f.calendar.assign(6, {});
  EXPECT_TRUE(primary_calendar_weights(view_of(f), sparse, level).empty());
  EXPECT_TRUE(secondary_calendar_weights(view_of(f), sparse, {0.0}).empty());
}

TEST(MarketTerms, MixSlopeUsesTheFirstFeatureOnly) {
  MarketPanelFrame f = frame_of({0.2, 0.4, 0.6, 0.8}, {0.0, 0.0, 0.0, 0.0});
  const FrameView none = view_of(f);
  EXPECT_EQ(mix_coefficients(none, build_panels(none), {0.0}), std::vector<double>{0.0});
  f.mix = std::vector<std::vector<std::vector<double>>>{{{1.0, 9.0}}, {{2.0, -9.0}}, {{3.0, 5.0}}, {{4.0, 0.0}}};
  f.primary[1][0] = nan;  // counts in the denominator only
  const FrameView view = view_of(f);
  const Panels panels = build_panels(view);
  const double r0 = std::log(std::exp(0.2)), r2 = std::log(std::exp(0.6)), r3 = std::log(std::exp(0.8));
  EXPECT_EQ(mix_coefficients(view, panels, {0.0})[0], (r0 * 1.0 + 0.0 * 2.0 + r2 * 3.0 + r3 * 4.0) / 30.0);
  for (auto& slice : *f.mix) slice[0][0] = 0.0;
  EXPECT_EQ(mix_coefficients(view_of(f), panels, {0.0})[0], 0.0);
}

TEST(MarketTerms, CouplingIsAScaledClampedCorrelation) {
  // Secondary constant: no coupling. Perfectly correlated residuals: 0.02. Anti-correlated: -0.02.
  const std::vector<double> v{0.0, 0.5, 0.2, 0.9};
  const auto coupling = [&](const std::vector<double>& s) {
    const MarketPanelFrame f = frame_of(v, s);
    const Panels panels = build_panels(view_of(f));
    const std::vector<double> secondary_level{0.3};
    return cross_target_couplings(panels, {0.0}, secondary_level)[0];
  };
  EXPECT_EQ(coupling({2.0, 2.0, 2.0, 2.0}), 0.0);
  std::vector<double> same(4), opposite(4);
  for (std::size_t t = 0; t < 4; ++t) {
    same[t] = std::exp(std::log(std::exp(v[t]))) - 1.0;
    opposite[t] = std::exp(1.0 - v[t]) - 1.0;
  }
  EXPECT_NEAR(coupling(same), 0.02, 1e-12);
  EXPECT_NEAR(coupling(opposite), -0.02, 1e-12);
  EXPECT_LE(coupling(same), 0.02);
}

TEST(MarketTerms, PlantedWeeklyProfileAndCalendarSlopeAreRecovered) {
  testing::PlantedPanel p;
  p.rows = 700;
  p.lanes = 6;
  p.calendar_slope = 0.08;
  p.origin_shock = 0.0;
  p.own_noise = 0.01;
  const MarketPanelFrame frame = testing::planted_frame(p);
  MarketStructureForecaster model = new_market_structure_forecaster(testing::quick_config());
  fit_market_structure(model, frame);
  double mean = 0.0;
  for (const double w : p.weekly) mean += w / 7.0;
  for (std::size_t d = 0; d < 7; ++d) {
    for (std::size_t l = 0; l < p.lanes; ++l) {
      EXPECT_NEAR(model.weekly_primary[d][l], p.weekly[d] - mean, 0.01) << d << " " << l;
    }
  }
  ASSERT_EQ(model.primary_calendar_weights.size(), 1u);
  EXPECT_NEAR(model.primary_calendar_weights[0], 0.08, 0.01);
}

}  // namespace
}  // namespace vantrel::geo_st::market
