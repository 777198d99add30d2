#pragma once

// The codec objects of the market records and view rows. A source file declares the
// descriptions, `describe(json::type_tag<T>)`, before it includes this header or in namespace
// vantrel::geo_st (where argument-dependent lookup finds them), then instantiates MarketJsonCodec
// for its types.

#include "vantrel/geo_st/market/records_json.hpp"

namespace vantrel::geo_st {

template <class T>
void MarketJsonCodec<T>::read(json::Reader& r, T& out) const {
  describe(json::type_tag<T>{}).read(r, out);
}
template <class T>
void MarketJsonCodec<T>::read_value(const json::Value& v, T& out) const {
  describe(json::type_tag<T>{}).read_value(v, out);
}
template <class T>
void MarketJsonCodec<T>::write(json::Writer& w, const T& v) const {
  describe(json::type_tag<T>{}).write(w, v);
}

// The records' codecs are made once, in records_json.cpp.
extern template struct MarketJsonCodec<MarketStructureConfig>;
extern template struct MarketJsonCodec<MarketRelationshipKind>;
extern template struct MarketJsonCodec<MarketRelationship>;
extern template struct MarketJsonCodec<JointMarketHeads>;
extern template struct MarketJsonCodec<ExpertShiftKind>;
extern template struct MarketJsonCodec<ExpertShiftCalibration>;
extern template struct MarketJsonCodec<ExpertEventLabel>;
extern template struct MarketJsonCodec<ExpertRelationshipPrior>;
extern template struct MarketJsonCodec<LaneCoordinates>;

template <class T>
const MarketJsonCodec<T>& market_codec_instance() {
  static const MarketJsonCodec<T> codec;
  return codec;
}

}  // namespace vantrel::geo_st
