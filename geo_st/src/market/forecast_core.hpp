#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "forecast_origin.hpp"
#include "vantrel/geo_st/market/forecast.hpp"

namespace vantrel::geo_st::market {

// The calendar of the forecast steps, row h - 1 for step h, without holding the rows themselves
// (the explorer repeats one row for every step).
struct FutureCalendar {
  std::uint64_t rows = 0;
  std::function<std::span<const double>(std::uint64_t)> row;
};

// The calendar of rows given one per step (which must outlive it).
inline FutureCalendar calendar_of_rows(std::span<const std::vector<double>> rows) {
  return FutureCalendar{rows.size(), [rows](std::uint64_t h) { return std::span<const double>(rows[h]); }};
}

// forecast_market with the calendar given as rows to be read, or none.
std::vector<MarketForecastRow> forecast_rows(const MarketStructureForecaster& model, std::uint64_t horizon,
                                             const FutureCalendar* calendar);

// The explorer's forecast: forecast_rows with the model's last fitted calendar row standing for
// every step.
std::vector<MarketForecastRow> explorer_forecast_rows(const MarketStructureForecaster& model, std::uint64_t horizon);

// The horizon and the calendar's rows checked against the model, as forecast_rows checks them.
void check_forecast_request(const MarketStructureForecaster& model, std::uint64_t horizon,
                            const FutureCalendar* calendar);

// The rows of forecast_rows from where the model's histories end (forecast_origin), for a model
// just fitted whose histories are kept elsewhere; a checked request (check_forecast_request).
std::vector<MarketForecastRow> forecast_from_state(const MarketStructureForecaster& model, ForecastOrigin origin,
                                                   std::uint64_t horizon, const FutureCalendar* calendar);

}  // namespace vantrel::geo_st::market
