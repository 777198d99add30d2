#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "vantrel/geo_st/market/forecast.hpp"

namespace vantrel::geo_st::market {

// The calendar of the forecast steps, row h - 1 for step h, without holding the rows themselves
// (the explorer repeats one row for every step).
struct FutureCalendar {
  std::uint64_t rows = 0;
  std::function<std::span<const double>(std::uint64_t)> row;
};

// forecast_market with the calendar given as rows to be read, or none.
std::vector<MarketForecastRow> forecast_rows(const MarketStructureForecaster& model, std::uint64_t horizon,
                                             const FutureCalendar* calendar);

}  // namespace vantrel::geo_st::market
