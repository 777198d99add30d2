#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "market_test_support.hpp"
#include "vantrel/geo_st/market/nowcast.hpp"

namespace vantrel::geo_st {
namespace {

using testing::error_of;
using testing::tiny_model;
using S = ExpertShiftKind;

TEST(MarketNowcast, DecomposesTheLatestValueOfEveryLane) {
  const MarketStructureForecaster m = tiny_model();
  const std::vector<MarketNowcastRow> rows = build_market_nowcast_rows(m);
  ASSERT_EQ(rows.size(), 2u);
  // Lane a: latest observation 1.1 at row 0 (timestamp 5, slot 5, stale); b's deviation 0.4 x 0.8.
  const double r = (2.4 - 2.0) * (1.0 * 0.8);
  const double w = 0.01 * 5.0;
  const double s = (1.0 + w + 0.0) + 0.5 * r;
  const MarketNowcastRow& a = rows[0];
  EXPECT_EQ(a.lane_id, "a");
  EXPECT_EQ(a.timestamp, 5);
  EXPECT_EQ(a.observed_primary, std::exp(1.1));
  EXPECT_EQ(a.support, MarketSupportKind::Lane);
  EXPECT_EQ(a.smoothed_primary, std::exp(s));
  EXPECT_EQ(a.market_component, std::exp(1.0 + w + 0.0));
  EXPECT_EQ(a.local_or_mix_component, 1.1 - s);
  EXPECT_EQ(a.seasonal_component, w + 0.0);
  EXPECT_EQ(a.residual_component, (1.1 - s) - 0.0);
  EXPECT_EQ(a.uncertainty, 0.1);
  EXPECT_EQ(a.shift, S::NoShift);
  EXPECT_EQ(a.top_relationships, m.relationships[0]);
  EXPECT_FALSE(a.expert_label.has_value());
  EXPECT_NEAR(a.market_component / a.smoothed_primary, std::exp(-0.5 * r), 1e-12);
  // Lane b: no relationship, observed once (jump 0): no shift.
  EXPECT_EQ(rows[1].timestamp, 6);
  EXPECT_EQ(rows[1].local_or_mix_component, 2.4 - ((2.0 + -0.06 + 0.0) + 0.5 * 0.0));
  EXPECT_EQ(rows[1].shift, S::NoShift);
}

TEST(MarketNowcast, ShiftRulesAndCalibration) {
  // a observed at both rows, jumping 0.3 (3 scales) while b sits 0.4 above its level: a market move.
  const auto moving = [] {
    MarketStructureForecaster m = tiny_model();
    m.primary_history = {{1.0, 2.4}, {1.3, 2.4}};
    m.primary_observed = {{true, true}, {true, true}};
    return m;
  };
  struct Case {
    std::string name;
    std::function<void(MarketStructureForecaster&)> edit;
    S a;
    S b;
  };
  const std::vector<Case> cases = {
      {"market move", [](MarketStructureForecaster&) {}, S::Market, S::NoShift},
      {"a mix entry anywhere rules out market",
       [](MarketStructureForecaster& m) { m.last_mix = std::vector<double>{0.0, 0.5}; }, S::NoShift, S::NoShift},
      {"a large own deviation is local",
       [](MarketStructureForecaster& m) { m.primary_history = {{1.0, 2.0}, {1.3, 2.4}}; }, S::Market, S::LocalOrMix},
      {"a large mix term is local",
       [](MarketStructureForecaster& m) {
         m.mix_coefficients = {0.5, 0.0};
         m.last_mix = std::vector<double>{1.0, 0.0};
       },
       S::LocalOrMix, S::NoShift},
      {"a stale observation is never classified by the rule",
       [](MarketStructureForecaster& m) { m.primary_observed[1][0] = false; }, S::NoShift, S::NoShift},
      {"a calibration with only the no-shift prototype", [](MarketStructureForecaster& m) {
         m.expert_shift_calibration = ExpertShiftCalibration{std::nullopt, std::nullopt, EvidenceProfile{9, 9, 9}};
       },
       S::NoShift, S::NoShift},
      {"equal distances give market", [](MarketStructureForecaster& m) {
         m.expert_shift_calibration = ExpertShiftCalibration{EvidenceProfile{0, 0, 0}, EvidenceProfile{0, 0, 0}, std::nullopt};
       },
       S::Market, S::Market},
      {"the nearest prototype wins", [](MarketStructureForecaster& m) {
         m.expert_shift_calibration =
             ExpertShiftCalibration{std::nullopt, EvidenceProfile{0, 2, 0}, EvidenceProfile{3, 0.5, 0}};
       },
       S::NoShift, S::LocalOrMix},
      {"an empty calibration keeps the rule", [](MarketStructureForecaster& m) {
         m.expert_shift_calibration = ExpertShiftCalibration{};
       },
       S::Market, S::NoShift},
  };
  for (const Case& c : cases) {
    MarketStructureForecaster m = moving();
    c.edit(m);
    const auto rows = build_market_nowcast_rows(m);
    EXPECT_EQ(rows[0].shift, c.a) << c.name;
    EXPECT_EQ(rows[1].shift, c.b) << c.name;
  }
}

TEST(MarketNowcast, UnobservedLanesAndLabels) {
  MarketStructureForecaster m = tiny_model();
  m.primary_observed[1][1] = false;  // b never observed
  m.expert_labels = {{"b", 5, S::Market, "late"}, {"b", 6, S::LocalOrMix, "first"}, {"b", 6, S::NoShift, "second"},
                     {"a", 6, S::Market, "other step"}};
  const auto rows = build_market_nowcast_rows(m);
  const MarketNowcastRow& b = rows[1];
  EXPECT_FALSE(b.observed_primary.has_value());
  EXPECT_EQ(b.support, MarketSupportKind::Hierarchy);
  EXPECT_EQ(b.timestamp, 6);
  EXPECT_EQ(b.local_or_mix_component, 2.0 - ((2.0 + -0.06 + 0.0) + 0.5 * 0.0));
  ASSERT_TRUE(b.expert_label.has_value());
  EXPECT_EQ(b.expert_label->version, "first");
  EXPECT_FALSE(rows[0].expert_label.has_value());  // a's row is at timestamp 5
  EXPECT_EQ(error_of([] { build_market_nowcast_rows(new_market_structure_forecaster({})); }),
            "model must be fit before prediction");
}

}  // namespace
}  // namespace vantrel::geo_st
