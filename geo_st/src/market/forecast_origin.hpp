#pragma once

// Where a forecast starts: each lane's latest states and the level its forecast keeps.
//
// The fitted one-step map is affine in the lanes' states. Stepped forward from the latest states it
// adds its constant part once per step: the heads' bias and kernel terms, and the level, weekly and
// calendar terms that the next step reads back as deviation. The heads learn persistence close to a
// unit root, so those constants pile up into a drift that grows with every step, and what the
// recursion settles on (if anything) is not the lane's level; nor is a trending lane's
// whole-history mean its level. The forecast therefore keeps each lane on an anchor path, its recent
// level plus the weekly and calendar terms of every step, and carries the lane's departure from
// that path with the fitted map's linear part only, the constants added once: the departure fades
// or persists as the fitted dynamics say, but never grows (forecast.cpp). The secondary target
// keeps its fitted mean as level.

#include <cstddef>
#include <span>
#include <vector>

#include "panels.hpp"
#include "vantrel/geo_st/market/forecaster.hpp"

namespace vantrel::geo_st::market {

// Observations of a lane averaged into its recent level: one of each weekly slot, so that what
// the weekly terms leave over cancels.
inline constexpr std::size_t kLevelRows = 7;

// Per lane, the history rows of its latest observations, latest first, at most kLevelRows.
using RecentRows = std::vector<std::vector<std::size_t>>;

struct ForecastOrigin {
  std::vector<double> primary;               // latest observed log primary value, its level if never observed
  std::vector<double> primary_levels;        // the recent level the forecast keeps
  std::vector<double> primary_departures;    // `primary` less the anchor path at the row it was observed
  std::vector<double> secondary;             // the last log secondary row
  std::vector<double> secondary_departures;  // `secondary` less the secondary anchor path at the last row
};

// The origin of a forecast from the model's fitted terms (levels, weekly and calendar terms, last
// calendar row and timestamps) over a history of the model's timestamps: `log_primary` one row per
// timestamp, `recent` its rows per lane, `last_secondary` its last log secondary row. A lane's
// recent level is the mean of its latest observations less their weekly terms (and the calendar
// term of the last row, the only calendar row a model keeps); a lane never observed keeps its
// pooled level, from which it starts.
ForecastOrigin forecast_origin(const MarketStructureForecaster& model,
                               std::span<const std::vector<double>> log_primary, const RecentRows& recent,
                               std::span<const double> last_secondary);

// The latest observed rows of every lane of `panels`.
RecentRows recent_observed_rows(const Panels& panels);

// forecast_origin over the model's own histories.
ForecastOrigin forecast_origin(const MarketStructureForecaster& model);

}  // namespace vantrel::geo_st::market
