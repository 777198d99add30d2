#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "vantrel/geo_st/market/forecaster.hpp"

namespace vantrel::geo_st::market {

// The latest history row at which the lane's primary value was observed.
std::optional<std::size_t> latest_observed_row(const MarketStructureForecaster& model, std::size_t lane);

// Per lane, the latest observed log primary value, or its level for a lane never observed.
std::vector<double> latest_primary_state(const MarketStructureForecaster& model);

}  // namespace vantrel::geo_st::market
