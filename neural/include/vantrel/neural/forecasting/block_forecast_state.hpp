#pragma once

// What a successful fit of a block forecaster (N-BEATS, N-HiTS) keeps besides its network.

#include <map>
#include <string>
#include <vector>

#include "vantrel/forecasting/frequency.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/neural/forecasting/records.hpp"

namespace vantrel::neural {

struct BlockForecastState {
  StandardScaler scaler;                                   // over every target of the fitted frame
  std::map<std::string, std::vector<double>> tails;        // last input_size raw targets per series
  std::map<std::string, forecasting::ForecastRow> last_rows;  // each series' last row
  forecasting::ForecastFrequency frequency = forecasting::ForecastFrequency::Daily;

  friend bool operator==(const BlockForecastState&, const BlockForecastState&) = default;
};

}  // namespace vantrel::neural
