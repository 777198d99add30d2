#pragma once

// Three simple reference forecasts of one series' next value from its history (oldest first): a
// trend, a seasonal naive and a calendar-profile candidate. Pure functions; failures throw
// core::ModelError (invalid input).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vantrel::forecasting {

// The value `step` steps after the last one, by mode: "drift", "half_drift", "seasonal_drift" or
// "seasonal_cycle_drift_{percent}" (the cycle-to-cycle change of the last two seasons, scaled by the
// percent). A one-value history is its own forecast whatever the mode.
double forecast_trend_candidate(std::span<const double> values, std::uint64_t step, std::uint64_t season_length,
                                std::string_view mode);

// The value one season back from the end, or the last value when the history is shorter.
double forecast_seasonal_naive_candidate(std::span<const double> values, std::uint64_t season_length);

// The mean of the values on the target day of month ("day_of_month") or in the next step's phase of
// `elapsed_phase_period` ("elapsed_phase"); the value a week back (or the last one) when none match.
double forecast_calendar_profile_candidate(std::span<const double> values, std::span<const std::uint32_t> day_of_months,
                                           std::uint32_t target_day_of_month, std::string_view mode,
                                           std::optional<std::uint64_t> elapsed_phase_period);

}  // namespace vantrel::forecasting
