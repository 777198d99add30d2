// The market records declared once for the JSON layer.

#include "vantrel/geo_st/market/records_json.hpp"

#include <array>

#include <string>

#include "vantrel/json/enum.hpp"
#include "vantrel/json/record.hpp"

namespace vantrel::geo_st {

namespace js = vantrel::json;

namespace {

const auto& describe(js::type_tag<MarketStructureConfig>) {
  using C = MarketStructureConfig;
  static const auto d = js::record<C>(
      "MarketStructureConfig", js::defaulted("backend", &C::backend, std::string("cpu")),
      js::required("top_k", &C::top_k), js::required("neural_hidden_dim", &C::neural_hidden_dim),
      js::required("neural_epochs", &C::neural_epochs), js::required("head_epochs", &C::head_epochs),
      js::required("head_learning_rate", &C::head_learning_rate), js::required("huber_delta", &C::huber_delta),
      js::required("quantile_levels", &C::quantile_levels), js::required("graph_strength", &C::graph_strength),
      js::required("local_strength", &C::local_strength), js::required("correlation_floor", &C::correlation_floor),
      js::required("shift_zscore", &C::shift_zscore), js::required("calibrate_intervals", &C::calibrate_intervals));
  return d;
}

const auto& describe(js::type_tag<MarketRelationshipKind>) {
  using K = MarketRelationshipKind;
  static const auto d = js::unit_enum<K>("MarketRelationshipKind", {{"shared_origin", K::SharedOrigin},
                                                                    {"shared_destination", K::SharedDestination},
                                                                    {"reverse_lane", K::ReverseLane},
                                                                    {"geographic", K::Geographic},
                                                                    {"residual_correlation", K::ResidualCorrelation},
                                                                    {"neural_kernel", K::NeuralKernel},
                                                                    {"expert", K::Expert}});
  return d;
}

const auto& describe(js::type_tag<MarketRelationship>) {
  using R = MarketRelationship;
  static const auto d = js::record<R>(
      "MarketRelationship", js::required("source_lane_id", &R::source_lane_id),
      js::required("target_lane_id", &R::target_lane_id), js::required("weight", &R::weight),
      js::required("periodic_weights", &R::periodic_weights), js::required("kinds", &R::kinds));
  return d;
}

const auto& describe(js::type_tag<JointMarketHeads>) {
  using H = JointMarketHeads;
  static const auto d = js::record<H>(
      "JointMarketHeads", js::required("primary_huber", &H::primary_huber),
      js::required("secondary_huber", &H::secondary_huber), js::required("primary_quantiles", &H::primary_quantiles),
      js::required("secondary_quantiles", &H::secondary_quantiles));
  return d;
}

const auto& describe(js::type_tag<ExpertShiftKind>) {
  using K = ExpertShiftKind;
  static const auto d = js::unit_enum<K>(
      "ExpertShiftKind", {{"market", K::Market}, {"local_or_mix", K::LocalOrMix}, {"no_shift", K::NoShift}});
  return d;
}

// Absent members are written as null; in the array form all three positions must be present.
const auto& describe(js::type_tag<ExpertShiftCalibration>) {
  using S = ExpertShiftCalibration;
  static const auto d =
      js::record<S>("ExpertShiftCalibration", js::optional("market", &S::market),
                    js::optional("local_or_mix", &S::local_or_mix), js::optional("no_shift", &S::no_shift));
  return d;
}

const auto& describe(js::type_tag<ExpertEventLabel>) {
  using L = ExpertEventLabel;
  static const auto d =
      js::record<L>("ExpertEventLabel", js::required("lane_id", &L::lane_id), js::required("timestamp", &L::timestamp),
                    js::required("shift", &L::shift), js::required("version", &L::version));
  return d;
}

const auto& describe(js::type_tag<ExpertRelationshipPrior>) {
  using P = ExpertRelationshipPrior;
  static const auto d = js::record<P>(
      "ExpertRelationshipPrior", js::required("version", &P::version),
      js::required("source_lane_id", &P::source_lane_id), js::required("target_lane_id", &P::target_lane_id),
      js::required("allowed", &P::allowed), js::required("weight", &P::weight));
  return d;
}

// Coordinates travel as a bare array of four numbers.
struct CoordinatesDescription {
  using Array = std::array<double, 4>;
  static LaneCoordinates from(const Array& a) { return {a[0], a[1], a[2], a[3]}; }
  void read(js::Reader& r, LaneCoordinates& out) const {
    Array a{};
    js::Codec<Array>::read(r, a);
    out = from(a);
  }
  void read_value(const js::Value& v, LaneCoordinates& out) const {
    Array a{};
    js::Codec<Array>::read_value(v, a);
    out = from(a);
  }
  void write(js::Writer& w, const LaneCoordinates& c) const {
    js::Codec<Array>::write(w, Array{c.origin_x, c.origin_y, c.destination_x, c.destination_y});
  }
};

const CoordinatesDescription& describe(js::type_tag<LaneCoordinates>) {
  static const CoordinatesDescription d;
  return d;
}

template <class T>
void append_json(const T& value, std::string& out) {
  js::Writer w(out, js::Layout::Compact);
  json_description(js::type_tag<T>{}).write(w, value);
}

template <class T>
T read_json(js::Reader& reader) {
  T out{};
  reader.located([&] { json_description(js::type_tag<T>{}).read(reader, out); });
  return out;
}

}  // namespace
}  // namespace vantrel::geo_st

#include "market_codec.hpp"

namespace vantrel::geo_st {

template struct MarketJsonCodec<MarketStructureConfig>;
template struct MarketJsonCodec<MarketRelationshipKind>;
template struct MarketJsonCodec<MarketRelationship>;
template struct MarketJsonCodec<JointMarketHeads>;
template struct MarketJsonCodec<ExpertShiftKind>;
template struct MarketJsonCodec<ExpertShiftCalibration>;
template struct MarketJsonCodec<ExpertEventLabel>;
template struct MarketJsonCodec<ExpertRelationshipPrior>;
template struct MarketJsonCodec<LaneCoordinates>;

const MarketJsonCodec<MarketStructureConfig>& json_description(js::type_tag<MarketStructureConfig>) {
  return market_codec_instance<MarketStructureConfig>();
}
const MarketJsonCodec<MarketRelationshipKind>& json_description(js::type_tag<MarketRelationshipKind>) {
  return market_codec_instance<MarketRelationshipKind>();
}
const MarketJsonCodec<MarketRelationship>& json_description(js::type_tag<MarketRelationship>) {
  return market_codec_instance<MarketRelationship>();
}
const MarketJsonCodec<JointMarketHeads>& json_description(js::type_tag<JointMarketHeads>) {
  return market_codec_instance<JointMarketHeads>();
}
const MarketJsonCodec<ExpertShiftKind>& json_description(js::type_tag<ExpertShiftKind>) {
  return market_codec_instance<ExpertShiftKind>();
}
const MarketJsonCodec<ExpertShiftCalibration>& json_description(js::type_tag<ExpertShiftCalibration>) {
  return market_codec_instance<ExpertShiftCalibration>();
}
const MarketJsonCodec<ExpertEventLabel>& json_description(js::type_tag<ExpertEventLabel>) {
  return market_codec_instance<ExpertEventLabel>();
}
const MarketJsonCodec<ExpertRelationshipPrior>& json_description(js::type_tag<ExpertRelationshipPrior>) {
  return market_codec_instance<ExpertRelationshipPrior>();
}
const MarketJsonCodec<LaneCoordinates>& json_description(js::type_tag<LaneCoordinates>) {
  return market_codec_instance<LaneCoordinates>();
}


void write_market_structure_config_json(const MarketStructureConfig& value, std::string& out) {
  append_json(value, out);
}
MarketStructureConfig read_market_structure_config_json(js::Reader& reader) {
  return read_json<MarketStructureConfig>(reader);
}
void write_market_relationship_json(const MarketRelationship& value, std::string& out) { append_json(value, out); }
MarketRelationship read_market_relationship_json(js::Reader& reader) { return read_json<MarketRelationship>(reader); }
void write_market_relationship_kind_json(MarketRelationshipKind value, std::string& out) { append_json(value, out); }
MarketRelationshipKind read_market_relationship_kind_json(js::Reader& reader) {
  return read_json<MarketRelationshipKind>(reader);
}
void write_joint_market_heads_json(const JointMarketHeads& value, std::string& out) { append_json(value, out); }
JointMarketHeads read_joint_market_heads_json(js::Reader& reader) { return read_json<JointMarketHeads>(reader); }
void write_expert_shift_calibration_json(const ExpertShiftCalibration& value, std::string& out) {
  append_json(value, out);
}
ExpertShiftCalibration read_expert_shift_calibration_json(js::Reader& reader) {
  return read_json<ExpertShiftCalibration>(reader);
}
void write_expert_shift_kind_json(ExpertShiftKind value, std::string& out) { append_json(value, out); }
ExpertShiftKind read_expert_shift_kind_json(js::Reader& reader) { return read_json<ExpertShiftKind>(reader); }
void write_expert_event_label_json(const ExpertEventLabel& value, std::string& out) { append_json(value, out); }
ExpertEventLabel read_expert_event_label_json(js::Reader& reader) { return read_json<ExpertEventLabel>(reader); }
ExpertRelationshipPrior read_expert_relationship_prior_json(js::Reader& reader) {
  return read_json<ExpertRelationshipPrior>(reader);
}

}  // namespace vantrel::geo_st
