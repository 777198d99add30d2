#pragma once

#include "vantrel/accel/backend.hpp"
#include "vantrel/geo_st/market/records.hpp"

namespace vantrel::geo_st::market {

// The numeric options and the quantile levels, after the backend (see validate_market_structure_config).
void check_config_options(const MarketStructureConfig& config);

// The check a fit runs on the options a model holds: the stored backend resolved again on this
// machine (one it lacks gives the CPU), then the options. Returns the selection the fit runs on.
accel::BackendSelection check_stored_config(const MarketStructureConfig& config);

}  // namespace vantrel::geo_st::market
