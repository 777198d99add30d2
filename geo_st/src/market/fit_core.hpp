#pragma once

#include "frame_view.hpp"
#include "vantrel/geo_st/market/forecaster.hpp"

namespace vantrel::geo_st::market {

// A new forecaster holding `config`, fitted on the frame.
MarketStructureForecaster fit_model(const FrameView& frame, const MarketStructureConfig& config);

// The interval multiplier: the conformal 90% rank of the refitted forecasters' scaled errors on
// up to three cut-off tails of the frame, at least 1.0. A cut whose truncated frame is refused or
// cannot be fitted (an invalid-frame error) is skipped; fewer than 8 scores give 1.0. `config`
// names a backend this machine has. The refits are independent and run in parallel.
double calibrate_market_intervals(const FrameView& frame, const MarketStructureConfig& config);

}  // namespace vantrel::geo_st::market
