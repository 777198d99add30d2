#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame_view.hpp"
#include "panels.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/geo_st/market/forecaster.hpp"

namespace vantrel::geo_st::market {

// The holdout length k (min(T / 4, horizon), at least 1) and the cut points T - j k (j = 1, 2, 3)
// keeping at least k + 1 rows, ascending; no cut points when T <= 2k + 1.
struct IntervalCuts {
  std::size_t holdout = 1;
  std::vector<std::size_t> cuts;
};
IntervalCuts interval_cut_points(std::size_t rows, std::uint64_t horizon);

// The conformal 90% rank of the scores (the ceil(0.9 (n + 1))-th smallest, NaN last), at least 1.0;
// 1.0 with fewer than 8 scores or a NaN at the rank.
double conformal_multiplier(std::vector<double> scores);

// A new forecaster holding `config`, fitted on the frame.
MarketStructureForecaster fit_model(const FrameView& frame, const MarketStructureConfig& config);

// fit_model on a validated frame and its panels, for a configuration `selection` was resolved
// from, with every field but the histories (`primary_history`, `primary_observed` and
// `secondary_history`), which the panels hold.
MarketStructureForecaster fit_fields(const FrameView& frame, const Panels& panels, const MarketStructureConfig& config,
                                     const accel::BackendSelection& selection);

// The interval multiplier: the conformal 90% rank of the refitted forecasters' scaled errors on
// up to three cut-off tails of the frame, at least 1.0. A cut whose truncated frame is refused or
// cannot be fitted (an invalid-frame error) is skipped; fewer than 8 scores give 1.0. `config`
// names a backend this machine has. The refits are independent and run in parallel; each reads
// the first rows of the frame's `panels`.
double calibrate_market_intervals(const FrameView& frame, const Panels& panels, const MarketStructureConfig& config);

}  // namespace vantrel::geo_st::market
