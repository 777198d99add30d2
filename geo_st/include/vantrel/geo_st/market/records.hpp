#pragma once

// The small records of the market model: its options, the fitted lane relationships, the joint
// heads, the shift calibration and the two kinds of expert input. Their JSON forms live in
// records_json.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::geo_st {

// The options of the market-structure forecaster, with the defaults of its Python constructor.
struct MarketStructureConfig {
  // After construction, the canonical name of the backend that was selected.
  std::string backend = "cpu";
  std::uint64_t top_k = 8;
  std::uint64_t neural_hidden_dim = 16;
  std::uint64_t neural_epochs = 20;  // 0: no learned graph kernel
  std::uint64_t head_epochs = 80;
  double head_learning_rate = 0.02;
  double huber_delta = 1.0;
  std::vector<double> quantile_levels{0.1, 0.5, 0.9};
  double graph_strength = 0.55;
  double local_strength = 0.35;
  double correlation_floor = 0.10;
  double shift_zscore = 2.0;
  bool calibrate_intervals = true;

  friend bool operator==(const MarketStructureConfig&, const MarketStructureConfig&) = default;
};

// The evidence behind a relationship, in the order in which a relationship lists its kinds.
enum class MarketRelationshipKind {
  SharedOrigin,
  SharedDestination,
  ReverseLane,
  Geographic,
  ResidualCorrelation,
  NeuralKernel,
  Expert,
};

// One lane listening to another: the source lane's forecast takes weight x the target lane's
// deviation, scaled per weekly slot by periodic_weights.
struct MarketRelationship {
  std::string source_lane_id;
  std::string target_lane_id;
  double weight = 0.0;
  std::vector<double> periodic_weights;  // index: timestamp mod 7 (non-negative)
  std::vector<MarketRelationshipKind> kinds;

  friend bool operator==(const MarketRelationship&, const MarketRelationship&) = default;
};

// Linear corrections over the joint head features: one weight list per head.
struct JointMarketHeads {
  std::vector<double> primary_huber;
  std::vector<double> secondary_huber;
  std::vector<std::vector<double>> primary_quantiles;    // one list per quantile level
  std::vector<std::vector<double>> secondary_quantiles;  // likewise

  friend bool operator==(const JointMarketHeads&, const JointMarketHeads&) = default;
};

enum class ExpertShiftKind { Market, LocalOrMix, NoShift };

// Graph, local and mix evidence, in that order.
using EvidenceProfile = std::array<double, 3>;

// The mean evidence profile of the labelled events of each shift kind; absent for a kind with
// fewer than two usable labels.
struct ExpertShiftCalibration {
  std::optional<EvidenceProfile> market;
  std::optional<EvidenceProfile> local_or_mix;
  std::optional<EvidenceProfile> no_shift;

  friend bool operator==(const ExpertShiftCalibration&, const ExpertShiftCalibration&) = default;
};

// An expert's label of what moved a lane at one timestamp.
struct ExpertEventLabel {
  std::string lane_id;
  std::int64_t timestamp = 0;
  ExpertShiftKind shift = ExpertShiftKind::NoShift;
  std::string version;

  friend bool operator==(const ExpertEventLabel&, const ExpertEventLabel&) = default;
};

// An expert's statement about the relationship from one lane to another. Read, never written.
struct ExpertRelationshipPrior {
  std::string version;
  std::string source_lane_id;
  std::string target_lane_id;
  bool allowed = true;
  double weight = 0.0;

  friend bool operator==(const ExpertRelationshipPrior&, const ExpertRelationshipPrior&) = default;
};

// Where a lane starts and ends.
struct LaneCoordinates {
  double origin_x = 0.0;
  double origin_y = 0.0;
  double destination_x = 0.0;
  double destination_y = 0.0;

  friend bool operator==(const LaneCoordinates&, const LaneCoordinates&) = default;
};

}  // namespace vantrel::geo_st
