#pragma once

// The latest state of every lane of a fitted market model, decomposed and classified.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/geo_st/market/forecaster.hpp"

namespace vantrel::geo_st {

// Where a lane's latest value comes from: its own observation, or its hierarchy's pooled level.
enum class MarketSupportKind { Lane, Hierarchy };

// All quantities in the primary target's log space unless named otherwise.
struct MarketNowcastRow {
  std::string lane_id;
  std::int64_t timestamp = 0;
  std::optional<double> observed_primary;  // exp of the latest observation
  MarketSupportKind support = MarketSupportKind::Hierarchy;
  double smoothed_primary = 0.0;  // exp of the level the structure expects
  double market_component = 0.0;  // exp of level + seasonal terms
  double local_or_mix_component = 0.0;
  double seasonal_component = 0.0;
  double residual_component = 0.0;
  double uncertainty = 0.0;
  ExpertShiftKind shift = ExpertShiftKind::NoShift;
  std::vector<MarketRelationship> top_relationships;
  std::optional<ExpertEventLabel> expert_label;

  friend bool operator==(const MarketNowcastRow&, const MarketNowcastRow&) = default;
};

// One row per lane, in lane order; NotFit for a model without lanes.
std::vector<MarketNowcastRow> build_market_nowcast_rows(const MarketStructureForecaster& model);

}  // namespace vantrel::geo_st
