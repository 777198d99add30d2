#pragma once

// JSON descriptions of the view rows (written, never read back by the system).

#include "vantrel/geo_st/market/forecast.hpp"
#include "vantrel/geo_st/market/nowcast.hpp"
#include "vantrel/geo_st/market/records_json.hpp"
#include "vantrel/geo_st/market/views.hpp"

namespace vantrel::geo_st {

const MarketJsonCodec<MarketForecastRow>& json_description(json::type_tag<MarketForecastRow>);
const MarketJsonCodec<MarketWeeklyRollupRow>& json_description(json::type_tag<MarketWeeklyRollupRow>);
const MarketJsonCodec<MarketSupportKind>& json_description(json::type_tag<MarketSupportKind>);
const MarketJsonCodec<MarketNowcastRow>& json_description(json::type_tag<MarketNowcastRow>);

}  // namespace vantrel::geo_st
