#pragma once

// The lane panel a market-structure forecaster fits on: two targets on a common time axis, lane
// descriptors, calendar and mix features, expert priors and labels. Built once, validated as a
// whole, never changed afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/geo_st/market/records.hpp"

namespace vantrel::geo_st {

// T rows (timestamps) by L lanes; panels are held row by row: primary[t][l].
struct MarketPanelFrame {
  std::vector<std::string> lane_ids;
  // One unit apart: a missing step is a row of its own (primary NaN).
  std::vector<std::int64_t> timestamps;
  std::vector<std::string> target_names;  // primary, then secondary
  std::vector<std::vector<double>> primary;    // positive, or NaN where unobserved
  std::vector<std::vector<double>> secondary;  // finite, not negative
  std::vector<std::string> origin_ids;
  std::vector<std::string> destination_ids;
  std::vector<std::vector<std::string>> hierarchy_groups;  // per lane, in pooling preference
  std::vector<LaneCoordinates> coordinates;
  std::vector<std::vector<double>> calendar;  // T rows of one width (possibly 0)
  // [time][lane][feature]; only the first feature enters the fit, the others are carried.
  std::optional<std::vector<std::vector<std::vector<double>>>> mix;
  std::vector<ExpertRelationshipPrior> expert_priors;
  std::vector<ExpertEventLabel> expert_labels;
  std::uint64_t horizon = 1;
  std::string frequency;  // carried into the model, never interpreted
};

// Assembles the frame and validates it; a refused frame is a GeoStError (InvalidFrame).
MarketPanelFrame new_market_panel_frame(std::vector<std::string> lane_ids, std::vector<std::int64_t> timestamps,
                                        std::vector<std::string> target_names,
                                        std::vector<std::vector<double>> primary,
                                        std::vector<std::vector<double>> secondary,
                                        std::vector<std::string> origin_ids,
                                        std::vector<std::string> destination_ids,
                                        std::vector<std::vector<std::string>> hierarchy_groups,
                                        std::vector<LaneCoordinates> coordinates,
                                        std::vector<std::vector<double>> calendar,
                                        std::optional<std::vector<std::vector<std::vector<double>>>> mix,
                                        std::vector<ExpertRelationshipPrior> expert_priors,
                                        std::vector<ExpertEventLabel> expert_labels, std::uint64_t horizon,
                                        std::string frequency);

// The first broken rule, in a fixed order, as GeoStError InvalidFrame.
void validate_market_panel_frame(const MarketPanelFrame& frame);

}  // namespace vantrel::geo_st
