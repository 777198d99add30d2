#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "market_test_support.hpp"
#include "vantrel/geo_st/market/fit.hpp"

namespace vantrel::geo_st {
namespace {

using testing::nan;
using S = ExpertShiftKind;

// Three lanes: 0 and 1 share an origin (so each listens to the other), 2 stands alone.
MarketPanelFrame base_frame() {
  testing::PlantedPanel p;
  p.lanes = 3;
  p.origins = 1;
  p.rows = 40;
  MarketPanelFrame f = testing::planted_frame(p);
  f.origin_ids = {"o", "o", "p"};
  return f;
}

// The evidence profile of (lane, step) by the definitions, from the fitted model and the frame.
EvidenceProfile profile(const MarketStructureForecaster& m, const MarketPanelFrame& f, std::size_t j, std::size_t t) {
  const std::size_t slot = static_cast<std::size_t>(((f.timestamps[t] % 7) + 7) % 7);
  double related = 0.0;
  for (const MarketRelationship& r : m.relationships[j]) {
    const std::size_t k =
        static_cast<std::size_t>(std::find(m.lane_ids.begin(), m.lane_ids.end(), r.target_lane_id) - m.lane_ids.begin());
    const double deviation = m.primary_observed[t][k] ? m.primary_history[t][k] - m.primary_means[k] : 0.0;
    related += deviation * (r.periodic_weights[slot] * r.weight);
  }
  const double scale = std::max(m.primary_scales[j], 1e-8);
  double calendar = 0.0;
  for (std::size_t c = 0; c < m.primary_calendar_weights.size(); ++c) calendar += m.primary_calendar_weights[c] * f.calendar[t][c];
  const double expected =
      m.primary_means[j] + m.weekly_primary[slot][j] + calendar + m.config.graph_strength * related;
  const double mix = f.mix ? std::fabs(m.mix_coefficients[j] * (*f.mix)[t][j][0]) / scale : 0.0;
  return {std::fabs(related) / scale, std::fabs(m.primary_history[t][j] - expected) / scale, mix};
}

EvidenceProfile mean_of(const std::vector<EvidenceProfile>& profiles) {
  EvidenceProfile sum{0, 0, 0};
  for (const auto& p : profiles) {
    for (std::size_t c = 0; c < 3; ++c) sum[c] += p[c];
  }
  for (double& v : sum) v /= static_cast<double>(profiles.size());
  return sum;
}

MarketStructureForecaster fit(const MarketPanelFrame& f) {
  MarketStructureForecaster m = new_market_structure_forecaster(testing::quick_config());
  fit_market_structure(m, f);
  return m;
}

ExpertEventLabel label(std::size_t lane, std::int64_t t, S shift) {
  return {"lane" + std::to_string(lane), t, shift, "v"};
}

TEST(MarketShiftCalibration, PrototypesAreMeanProfilesOfKindsWithTwoLabels) {
  MarketPanelFrame f = base_frame();
  EXPECT_FALSE(fit(f).expert_shift_calibration.has_value());
  f.mix = std::vector<std::vector<std::vector<double>>>(40, std::vector<std::vector<double>>(3, {0.0}));
  for (std::size_t t = 0; t < 40; t += 3) (*f.mix)[t][t % 3][0] = 0.4;
  f.expert_labels = {label(0, 10, S::Market), label(2, 12, S::NoShift), label(1, 21, S::Market),
                     label(0, 33, S::NoShift), label(0, 33, S::NoShift)};
  const MarketStructureForecaster m = fit(f);
  ASSERT_TRUE(m.expert_shift_calibration.has_value());
  const ExpertShiftCalibration& c = *m.expert_shift_calibration;
  EXPECT_FALSE(c.local_or_mix.has_value());
  EXPECT_EQ(*c.market, mean_of({profile(m, f, 0, 10), profile(m, f, 1, 21)}));
  // A repeated label counts twice.
  EXPECT_EQ(*c.no_shift, mean_of({profile(m, f, 2, 12), profile(m, f, 0, 33), profile(m, f, 0, 33)}));
  EXPECT_GT((*c.market)[0], 0.0);
}

TEST(MarketShiftCalibration, TooFewUsableLabelsGiveNoCalibration) {
  MarketPanelFrame f = base_frame();
  // Two kinds would have two labels, but one market label sits on an unobserved step.
  f.primary[21][1] = nan;
  f.expert_labels = {label(0, 10, S::Market), label(1, 21, S::Market), label(2, 12, S::NoShift),
                     label(0, 30, S::NoShift), label(2, 5, S::LocalOrMix)};
  EXPECT_FALSE(fit(f).expert_shift_calibration.has_value());
  f.primary[21][1] = 5.0;
  f.expert_labels.pop_back();
  const MarketStructureForecaster m = fit(f);
  ASSERT_TRUE(m.expert_shift_calibration.has_value());
  EXPECT_EQ((*m.expert_shift_calibration->market)[2], 0.0);  // no mix: no mix evidence
}

TEST(MarketShiftCalibration, AnUnobservedRelatedLaneEntersAtItsLevel) {
  MarketPanelFrame f = base_frame();
  f.primary[10][1] = nan;  // lane 0's related lane at the labelled step
  f.expert_labels = {label(0, 10, S::Market), label(0, 10, S::Market), label(2, 12, S::NoShift),
                     label(2, 14, S::NoShift)};
  const MarketStructureForecaster m = fit(f);
  ASSERT_FALSE(m.relationships[0].empty());
  EXPECT_EQ(m.relationships[0].front().target_lane_id, "lane1");
  ASSERT_TRUE(m.expert_shift_calibration.has_value());
  // Lane 1 is lane 0's only relationship and enters with deviation 0: no graph evidence.
  EXPECT_EQ((*m.expert_shift_calibration->market)[0], 0.0);
  EXPECT_EQ(*m.expert_shift_calibration->market, profile(m, f, 0, 10));
}

}  // namespace
}  // namespace vantrel::geo_st
