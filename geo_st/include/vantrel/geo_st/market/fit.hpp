#pragma once

#include "vantrel/geo_st/market/forecaster.hpp"
#include "vantrel/geo_st/market/frame.hpp"

namespace vantrel::geo_st {

// Fits the forecaster on the frame with the options it holds: lane levels pooled over hierarchy
// groups, weekly, calendar, mix and coupling terms, lane relationships, the learned graph kernel,
// the joint heads, the shift calibration and, when asked for, the calibrated interval multiplier.
// Every fitted field is replaced at once on success; a failed fit leaves the forecaster as it was.
// Errors are GeoStError values, the first met in the order of the steps.
void fit_market_structure(MarketStructureForecaster& model, const MarketPanelFrame& frame);

}  // namespace vantrel::geo_st
