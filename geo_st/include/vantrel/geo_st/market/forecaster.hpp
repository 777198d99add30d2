#pragma once

// The market-structure forecaster: its options and everything a fit learns from a lane panel.
// The fields are in the order of the model document (artifact.hpp). Per-lane lists hold one
// entry per lane id; [time][lane] matrices one row per timestamp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/geo_st/market/records.hpp"

namespace vantrel::geo_st {

struct MarketStructureForecaster {
  MarketStructureConfig config;
  std::vector<std::string> lane_ids;
  std::vector<std::string> origin_ids;
  std::vector<std::string> destination_ids;
  std::vector<LaneCoordinates> coordinates;
  std::vector<std::vector<std::string>> hierarchy_groups;
  std::vector<std::int64_t> timestamps;
  std::string frequency;
  std::vector<std::vector<MarketRelationship>> relationships;  // per source lane, best first
  std::vector<std::string> target_names;
  std::vector<double> primary_means;           // log scale
  std::vector<double> secondary_means;         // log1p scale
  std::vector<double> primary_scales;          // log scale
  std::vector<double> primary_interval_radii;  // log scale
  double interval_calibration_multiplier = 1.0;
  std::vector<double> secondary_scales;
  std::vector<std::vector<double>> weekly_primary;    // [slot 0..6][lane]
  std::vector<std::vector<double>> weekly_secondary;  // [slot 0..6][lane]
  std::vector<double> primary_calendar_weights;       // one per calendar feature
  std::vector<double> secondary_calendar_weights;
  std::vector<std::vector<double>> primary_history;  // ln(primary), 0 where unobserved
  std::vector<std::vector<bool>> primary_observed;
  std::vector<std::vector<double>> secondary_history;  // ln(1 + secondary)
  std::uint64_t calendar_width = 0;
  std::vector<double> last_calendar;
  std::vector<double> mix_coefficients;
  std::vector<double> cross_target_couplings;
  std::optional<std::vector<double>> last_mix;  // first mix feature per lane at the last row
  std::vector<std::vector<float>> neural_embeddings;  // [lane][dimension], or empty
  std::optional<JointMarketHeads> joint_heads;
  std::optional<ExpertShiftCalibration> expert_shift_calibration;
  std::vector<ExpertEventLabel> expert_labels;

  friend bool operator==(const MarketStructureForecaster&, const MarketStructureForecaster&) = default;
};

// The first failed check, as GeoStError InvalidFrame: the backend (resolved for the dense
// operation), then the numeric options, then the quantile levels.
void validate_market_structure_config(const MarketStructureConfig& config);

// An unfitted forecaster whose configuration names the selected backend ("auto" resolved).
MarketStructureForecaster new_market_structure_forecaster(MarketStructureConfig config);

}  // namespace vantrel::geo_st
