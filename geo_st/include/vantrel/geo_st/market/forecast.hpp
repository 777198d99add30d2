#pragma once

// Forecasts of a fitted market model: the fitted structure run forward one step at a time, both
// targets per lane and step, with an interval for the primary.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vantrel/geo_st/market/forecaster.hpp"

namespace vantrel::geo_st {

struct MarketForecastRow {
  std::string lane_id;
  std::int64_t timestamp = 0;  // the last fitted timestamp + horizon
  std::uint64_t horizon = 0;   // 1, 2, ...
  double primary = 0.0;
  double primary_lower = 0.0;
  double primary_upper = 0.0;
  double secondary = 0.0;  // never negative

  friend bool operator==(const MarketForecastRow&, const MarketForecastRow&) = default;
};

// Rows step by step, lanes in model order within a step: the row of lane i at step h is
// (h - 1) * L + i. `future_calendar` row h - 1 holds the calendar features of step h; it is
// required when calendar features were fitted. Fails with NotFit for an unfitted model, and with
// InvalidFrame for a horizon of 0, a missing or short calendar, a horizon running past the largest
// timestamp, an unknown backend name or a failed accelerated head evaluation. A backend this
// machine lacks evaluates the heads on the CPU.
std::vector<MarketForecastRow> forecast_market(const MarketStructureForecaster& model, std::uint64_t horizon,
                                               std::optional<std::span<const std::vector<double>>> future_calendar);

}  // namespace vantrel::geo_st
