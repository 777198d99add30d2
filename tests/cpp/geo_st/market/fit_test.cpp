#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "market_test_support.hpp"
#include "vantrel/geo_st/market/artifact.hpp"
#include "vantrel/geo_st/market/fit.hpp"
#include "vantrel/geo_st/market/forecast.hpp"
#include "vantrel/geo_st/market/nowcast.hpp"

namespace vantrel::geo_st {
namespace {

using testing::error_of;
using testing::frame_error;
using testing::nan;

MarketStructureConfig full_config() {
  MarketStructureConfig c;
  c.neural_epochs = 4;
  c.neural_hidden_dim = 5;
  c.head_epochs = 4;
  return c;  // calibration on
}

MarketPanelFrame labelled_frame() {
  testing::PlantedPanel p;
  p.lanes = 10;
  p.rows = 90;
  p.calendar_slope = 0.05;
  MarketPanelFrame f = testing::planted_frame(p);
  f.mix = std::vector<std::vector<std::vector<double>>>(
      p.rows, std::vector<std::vector<double>>(p.lanes, std::vector<double>{0.0, 2.0}));
  for (std::size_t t = 0; t < p.rows; ++t) (*f.mix)[t][(t * 3) % p.lanes][0] = 0.3;
  f.expert_priors = {{"v1", "lane0", "lane5", true, 0.4}, {"v1", "lane1", "lane3", false, 1.0}};
  f.expert_labels = {{"lane0", 40, ExpertShiftKind::Market, "v1"}, {"lane2", 41, ExpertShiftKind::Market, "v1"},
                     {"lane3", 50, ExpertShiftKind::NoShift, "v1"}, {"lane4", 60, ExpertShiftKind::NoShift, "v2"},
                     {"lane5", 89, ExpertShiftKind::LocalOrMix, "v1"}};
  return f;
}

std::string fit_text(const MarketPanelFrame& frame, const MarketStructureConfig& config) {
  MarketStructureForecaster model = new_market_structure_forecaster(config);
  fit_market_structure(model, frame);
  return write_market_structure_forecaster_json(model);
}

TEST(MarketFit, SameModelOnOneAndOnAllThreads) {
  const MarketPanelFrame frame = labelled_frame();
  std::string one;
  tbb::task_arena single(1);
  single.execute([&] { one = fit_text(frame, full_config()); });
  const std::string all = fit_text(frame, full_config());
  EXPECT_EQ(one, all);
  const MarketStructureForecaster model = read_market_structure_forecaster_json(all);
  EXPECT_EQ(model.neural_embeddings.size(), 10u);
  EXPECT_EQ(model.neural_embeddings.front().size(), 5u);
  EXPECT_EQ(model.joint_heads->primary_huber.size(), 6u + 1u + 5u);
  EXPECT_TRUE(model.expert_shift_calibration.has_value());
  EXPECT_EQ(model.expert_labels, frame.expert_labels);
}

TEST(MarketFit, CopiesTheFrameAndFillsEveryField) {
  const MarketPanelFrame frame = labelled_frame();
  MarketStructureForecaster model = new_market_structure_forecaster(full_config());
  fit_market_structure(model, frame);
  EXPECT_EQ(model.config, new_market_structure_forecaster(full_config()).config);
  EXPECT_EQ(model.lane_ids, frame.lane_ids);
  EXPECT_EQ(model.origin_ids, frame.origin_ids);
  EXPECT_EQ(model.coordinates, frame.coordinates);
  EXPECT_EQ(model.hierarchy_groups, frame.hierarchy_groups);
  EXPECT_EQ(model.timestamps, frame.timestamps);
  EXPECT_EQ(model.frequency, "daily");
  EXPECT_EQ(model.target_names, frame.target_names);
  EXPECT_EQ(model.calendar_width, 1u);
  EXPECT_EQ(model.last_calendar, frame.calendar.back());
  ASSERT_TRUE(model.last_mix.has_value());
  for (std::size_t l = 0; l < 10; ++l) EXPECT_EQ((*model.last_mix)[l], frame.mix->back()[l][0]);
  EXPECT_EQ(model.primary_history.size(), 90u);
  EXPECT_EQ(model.primary_history[3][2], std::log(frame.primary[3][2]));
  EXPECT_EQ(model.secondary_history[4][1], std::log(frame.secondary[4][1] + 1.0));
  EXPECT_EQ(model.relationships.size(), 10u);
  // The disallowing prior keeps lane3 out of lane1's list; the other prior shows as expert evidence.
  for (const MarketRelationship& r : model.relationships[1]) EXPECT_NE(r.target_lane_id, "lane3");
  bool expert = false;
  for (const MarketRelationship& r : model.relationships[0]) {
    expert = expert || std::find(r.kinds.begin(), r.kinds.end(), MarketRelationshipKind::Expert) != r.kinds.end();
  }
  EXPECT_TRUE(expert);
}

TEST(MarketFit, PlainOptionsLeaveTheOptionalPartsOut) {
  testing::PlantedPanel p;
  p.lanes = 4;
  p.rows = 30;
  const MarketPanelFrame frame = testing::planted_frame(p);  // no calendar features, no mix, no labels
  MarketStructureForecaster model = new_market_structure_forecaster(testing::quick_config());
  fit_market_structure(model, frame);
  EXPECT_EQ(model.interval_calibration_multiplier, 1.0);
  EXPECT_TRUE(model.neural_embeddings.empty());
  EXPECT_TRUE(model.primary_calendar_weights.empty());
  EXPECT_TRUE(model.secondary_calendar_weights.empty());
  EXPECT_EQ(model.calendar_width, 0u);
  EXPECT_TRUE(model.last_calendar.empty());
  EXPECT_EQ(model.mix_coefficients, std::vector<double>(4, 0.0));
  EXPECT_FALSE(model.last_mix.has_value());
  EXPECT_FALSE(model.expert_shift_calibration.has_value());
  EXPECT_EQ(model.joint_heads->primary_huber.size(), 6u);
}

TEST(MarketFit, AFailedFitLeavesTheModelAsItWas) {
  MarketStructureForecaster model = new_market_structure_forecaster(full_config());
  fit_market_structure(model, labelled_frame());
  const std::string before = write_market_structure_forecaster_json(model);
  // A valid frame no lane of which is observed at two steps in a row: the heads fail, late in the fit.
  MarketPanelFrame broken = testing::small_frame(3, 6);
  for (std::size_t t = 0; t < 6; ++t) {
    for (std::size_t l = 0; l < 3; ++l) {
      if ((t + l) % 2 == 1) broken.primary[t][l] = nan;
    }
  }
  EXPECT_EQ(error_of([&] { fit_market_structure(model, broken); }),
            frame_error("market joint heads require at least one observed one-step training target"));
  EXPECT_EQ(write_market_structure_forecaster_json(model), before);
  // So does one refused at the start.
  MarketPanelFrame refused = broken;
  refused.target_names = {"rate", "rate"};
  EXPECT_EQ(error_of([&] { fit_market_structure(model, refused); }),
            frame_error("market frame requires two distinct nonempty target names"));
  EXPECT_EQ(write_market_structure_forecaster_json(model), before);
}

TEST(MarketFit, ASecondFitReplacesEverythingButTheOptions) {
  MarketStructureForecaster model = new_market_structure_forecaster(testing::quick_config());
  fit_market_structure(model, labelled_frame());
  testing::PlantedPanel p;
  p.lanes = 3;
  p.rows = 20;
  p.first_timestamp = -50;
  MarketPanelFrame other = testing::planted_frame(p);
  other.frequency = "hourly";
  fit_market_structure(model, other);
  MarketStructureForecaster fresh = new_market_structure_forecaster(testing::quick_config());
  fit_market_structure(fresh, other);
  EXPECT_EQ(write_market_structure_forecaster_json(model), write_market_structure_forecaster_json(fresh));
  EXPECT_EQ(model.frequency, "hourly");
  EXPECT_FALSE(model.last_mix.has_value());
}

TEST(MarketFit, APlantedOriginShockRelatesItsLanesAndNowcastsAsAMarketMove) {
  // Two origins of 6 lanes each: origin 0's lanes share a shock, origin 1's move on their own.
  testing::PlantedPanel p;
  p.lanes = 12;
  p.origins = 2;
  p.rows = 300;
  p.weekly.assign(7, 0.0);
  p.origin_shock = 0.1;
  p.own_noise = 0.02;
  p.seed = 3;
  MarketPanelFrame frame = testing::planted_frame(p);
  // Rebuild origin 1's lanes without the shared shock: their own noise at the shock's size.
  std::uint64_t state = 99;
  for (std::size_t t = 0; t < p.rows; ++t) {
    for (std::size_t l = 1; l < p.lanes; l += 2) {
      frame.primary[t][l] = std::exp(1.0 + 0.2 * static_cast<double>(l % 5) + 0.1 * testing::normal(state));
    }
  }
  // From their levels at the step before, origin 0's lanes all jump by 3 of their scales at the
  // last step; lane 1 alone jumps by 0.6; lane 3 stays.
  const std::size_t last = p.rows - 1;
  const auto level = [](std::size_t l) { return 1.0 + 0.2 * static_cast<double>(l % 5); };
  for (std::size_t l = 0; l < p.lanes; l += 2) {
    frame.primary[last - 1][l] = std::exp(level(l));
    frame.primary[last][l] = std::exp(level(l) + 0.3);
  }
  frame.primary[last - 1][1] = std::exp(level(1));
  frame.primary[last][1] = std::exp(level(1) + 0.6);
  frame.primary[last - 1][3] = frame.primary[last][3] = std::exp(level(3));
  MarketStructureConfig config = testing::quick_config();
  config.correlation_floor = 0.5;
  MarketStructureForecaster model = new_market_structure_forecaster(config);
  fit_market_structure(model, frame);
  for (std::size_t l = 0; l < p.lanes; ++l) {
    bool correlated = false;
    for (const MarketRelationship& r : model.relationships[l]) {
      correlated = correlated || std::find(r.kinds.begin(), r.kinds.end(), MarketRelationshipKind::ResidualCorrelation) !=
                                     r.kinds.end();
    }
    EXPECT_EQ(correlated, l % 2 == 0) << l;
  }
  const std::vector<MarketNowcastRow> rows = build_market_nowcast_rows(model);
  for (std::size_t l = 0; l < p.lanes; l += 2) EXPECT_EQ(rows[l].shift, ExpertShiftKind::Market) << l;
  EXPECT_EQ(rows[1].shift, ExpertShiftKind::LocalOrMix);
  EXPECT_EQ(rows[3].shift, ExpertShiftKind::NoShift);
}

}  // namespace
}  // namespace vantrel::geo_st
