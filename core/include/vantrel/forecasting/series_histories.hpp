#pragma once

// Series histories of the forecasters that work series by series: each series' rows, copied, in
// frame order (which is timestamp order), keyed by series id in ascending byte order.

#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "vantrel/forecasting/schema.hpp"

namespace vantrel::forecasting {

using SeriesHistories = std::map<std::string, std::vector<ForecastRow>, std::less<>>;

SeriesHistories group_rows_by_series(std::span<const ForecastRow> rows);

}  // namespace vantrel::forecasting
