#pragma once

// JSON forms of the market records. Every record is written as a compact object with its keys in
// field order and read from an object (keys in any order, unknown keys skipped, repeated keys
// refused) or from an array of its values in field order; the enumerations are written as their
// names and read from a name or from a one-key object {"name": null}. Readers throw
// json::JsonError with the reader's message and position. The descriptions live in
// records_json.cpp, so that other records (the model document) embed these through the codecs.

#include <string>

#include "vantrel/geo_st/market/records.hpp"
#include "vantrel/json/codec.hpp"

namespace vantrel::geo_st {

template <class T>
struct MarketJsonCodec {
  void read(json::Reader& r, T& out) const;
  void read_value(const json::Value& v, T& out) const;
  void write(json::Writer& w, const T& v) const;
};

const MarketJsonCodec<MarketStructureConfig>& json_description(json::type_tag<MarketStructureConfig>);
const MarketJsonCodec<MarketRelationshipKind>& json_description(json::type_tag<MarketRelationshipKind>);
const MarketJsonCodec<MarketRelationship>& json_description(json::type_tag<MarketRelationship>);
const MarketJsonCodec<JointMarketHeads>& json_description(json::type_tag<JointMarketHeads>);
const MarketJsonCodec<ExpertShiftKind>& json_description(json::type_tag<ExpertShiftKind>);
const MarketJsonCodec<ExpertShiftCalibration>& json_description(json::type_tag<ExpertShiftCalibration>);
const MarketJsonCodec<ExpertEventLabel>& json_description(json::type_tag<ExpertEventLabel>);
const MarketJsonCodec<ExpertRelationshipPrior>& json_description(json::type_tag<ExpertRelationshipPrior>);
// Exactly four numbers: origin_x, origin_y, destination_x, destination_y.
const MarketJsonCodec<LaneCoordinates>& json_description(json::type_tag<LaneCoordinates>);

// Writers append the value's compact text to `out`; readers take a reader standing before a value.
void write_market_structure_config_json(const MarketStructureConfig& value, std::string& out);
MarketStructureConfig read_market_structure_config_json(json::Reader& reader);
void write_market_relationship_json(const MarketRelationship& value, std::string& out);
MarketRelationship read_market_relationship_json(json::Reader& reader);
void write_market_relationship_kind_json(MarketRelationshipKind value, std::string& out);
MarketRelationshipKind read_market_relationship_kind_json(json::Reader& reader);
void write_joint_market_heads_json(const JointMarketHeads& value, std::string& out);
JointMarketHeads read_joint_market_heads_json(json::Reader& reader);
void write_expert_shift_calibration_json(const ExpertShiftCalibration& value, std::string& out);
ExpertShiftCalibration read_expert_shift_calibration_json(json::Reader& reader);
void write_expert_shift_kind_json(ExpertShiftKind value, std::string& out);
ExpertShiftKind read_expert_shift_kind_json(json::Reader& reader);
void write_expert_event_label_json(const ExpertEventLabel& value, std::string& out);
ExpertEventLabel read_expert_event_label_json(json::Reader& reader);
ExpertRelationshipPrior read_expert_relationship_prior_json(json::Reader& reader);

}  // namespace vantrel::geo_st
