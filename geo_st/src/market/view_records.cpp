// The view rows declared once for the JSON layer (written, never read back by the system).

#include "view_records.hpp"

#include "vantrel/json/enum.hpp"
#include "vantrel/json/record.hpp"

namespace vantrel::geo_st {

namespace js = vantrel::json;

// The descriptions sit in the rows' own namespace, not an unnamed one: the codec header may already
// have been read before them (a unity batch that holds records_json.cpp too), and then only
// argument-dependent lookup where the codecs are instantiated below finds them.
const auto& describe(js::type_tag<MarketForecastRow>) {
  using R = MarketForecastRow;
  static const auto d = js::record<R>(
      "MarketForecastRow", js::required("lane_id", &R::lane_id), js::required("timestamp", &R::timestamp),
      js::required("horizon", &R::horizon), js::required("primary", &R::primary),
      js::required("primary_lower", &R::primary_lower), js::required("primary_upper", &R::primary_upper),
      js::required("secondary", &R::secondary));
  return d;
}

const auto& describe(js::type_tag<MarketWeeklyRollupRow>) {
  using R = MarketWeeklyRollupRow;
  static const auto d = js::record<R>(
      "MarketWeeklyRollupRow", js::required("lane_id", &R::lane_id),
      js::required("week_start_timestamp", &R::week_start_timestamp), js::required("days", &R::days),
      js::required("primary", &R::primary), js::required("primary_lower", &R::primary_lower),
      js::required("primary_upper", &R::primary_upper), js::required("secondary", &R::secondary));
  return d;
}

const auto& describe(js::type_tag<MarketSupportKind>) {
  using K = MarketSupportKind;
  static const auto d = js::unit_enum<K>("MarketSupportKind", {{"lane", K::Lane}, {"hierarchy", K::Hierarchy}});
  return d;
}

const auto& describe(js::type_tag<MarketNowcastRow>) {
  using R = MarketNowcastRow;
  static const auto d = js::record<R>(
      "MarketNowcastRow", js::required("lane_id", &R::lane_id), js::required("timestamp", &R::timestamp),
      js::optional("observed_primary", &R::observed_primary), js::required("support", &R::support),
      js::required("smoothed_primary", &R::smoothed_primary), js::required("market_component", &R::market_component),
      js::required("local_or_mix_component", &R::local_or_mix_component),
      js::required("seasonal_component", &R::seasonal_component),
      js::required("residual_component", &R::residual_component), js::required("uncertainty", &R::uncertainty),
      js::required("shift", &R::shift), js::required("top_relationships", &R::top_relationships),
      js::optional("expert_label", &R::expert_label));
  return d;
}

}  // namespace vantrel::geo_st

#include "market_codec.hpp"

namespace vantrel::geo_st {

template struct MarketJsonCodec<MarketForecastRow>;
template struct MarketJsonCodec<MarketWeeklyRollupRow>;
template struct MarketJsonCodec<MarketSupportKind>;
template struct MarketJsonCodec<MarketNowcastRow>;

const MarketJsonCodec<MarketForecastRow>& json_description(js::type_tag<MarketForecastRow>) {
  return market_codec_instance<MarketForecastRow>();
}
const MarketJsonCodec<MarketWeeklyRollupRow>& json_description(js::type_tag<MarketWeeklyRollupRow>) {
  return market_codec_instance<MarketWeeklyRollupRow>();
}
const MarketJsonCodec<MarketSupportKind>& json_description(js::type_tag<MarketSupportKind>) {
  return market_codec_instance<MarketSupportKind>();
}
const MarketJsonCodec<MarketNowcastRow>& json_description(js::type_tag<MarketNowcastRow>) {
  return market_codec_instance<MarketNowcastRow>();
}

}  // namespace vantrel::geo_st
