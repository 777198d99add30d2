#include "vantrel/forecasting/gating/reference_candidates.hpp"

#include <cmath>
#include <string>

#include "vantrel/core/error.hpp"
#include "vantrel/json/decimal.hpp"

namespace vantrel::forecasting {

namespace {

constexpr std::string_view cycle_drift_prefix = "seasonal_cycle_drift_";

void require_finite_values(std::span<const double> values, std::string_view what) {
  for (const double v : values) {
    if (!std::isfinite(v)) core::throw_invalid_input(std::string(what) + " values must be finite");
  }
}

double finite_forecast(double forecast, std::string_view what) {
  if (!std::isfinite(forecast)) core::throw_invalid_input(std::string(what) + " forecast must be finite");
  return forecast;
}

[[noreturn]] void unsupported_trend_mode(std::string_view mode) {
  core::throw_invalid_input("unsupported trend candidate mode '" + std::string(mode) + "'");
}

}  // namespace

double forecast_trend_candidate(std::span<const double> values, std::uint64_t step, std::uint64_t season_length,
                                std::string_view mode) {
  if (values.empty()) core::throw_invalid_input("trend candidate requires non-empty history");
  if (step == 0) core::throw_invalid_input("trend candidate step must be positive");
  if (season_length == 0) core::throw_invalid_input("trend candidate season_length must be positive");
  require_finite_values(values, "trend candidate history");
  const std::size_t n = values.size();
  if (n == 1) return values[0];
  const double last = values[n - 1];
  const double h = static_cast<double>(step);
  const double slope = (last - values[0]) / static_cast<double>(n - 1);
  const std::uint64_t m = season_length;
  double forecast = 0.0;
  if (mode == "drift") {
    forecast = last + slope * h;
  } else if (mode == "half_drift") {
    forecast = last + (h * 0.5) * slope;
  } else if (mode == "seasonal_drift") {
    const double base = (m != 1 && n >= m) ? values[n - m] : last;
    forecast = base + slope * h;
  } else if (mode.starts_with(cycle_drift_prefix)) {
    // m <= n / 2 is n >= 2m without the doubling overflowing.
    if (m != 1 && m <= n / 2) {
      const std::optional<double> percent = json::parse_decimal(mode.substr(mode.rfind('_') + 1));
      if (!percent) unsupported_trend_mode(mode);
      const double seasonal = values[n - m];
      forecast = seasonal + ((*percent / 100.0) * h) * ((seasonal - values[n - 2 * m]) / static_cast<double>(m));
    } else {
      forecast = last;
    }
  } else {
    unsupported_trend_mode(mode);
  }
  return finite_forecast(forecast, "trend candidate");
}

double forecast_seasonal_naive_candidate(std::span<const double> values, std::uint64_t season_length) {
  if (values.empty()) core::throw_invalid_input("seasonal naive candidate requires non-empty history");
  if (season_length == 0) core::throw_invalid_input("seasonal naive candidate season_length must be positive");
  const std::size_t n = values.size();
  const double forecast = n >= season_length ? values[n - season_length] : values[n - 1];
  return finite_forecast(forecast, "seasonal naive candidate");
}

double forecast_calendar_profile_candidate(std::span<const double> values, std::span<const std::uint32_t> day_of_months,
                                           std::uint32_t target_day_of_month, std::string_view mode,
                                           std::optional<std::uint64_t> elapsed_phase_period) {
  if (values.empty()) core::throw_invalid_input("calendar profile candidate requires non-empty history");
  if (day_of_months.size() != values.size()) {
    core::throw_invalid_input("calendar profile candidate history values and day indexes must align");
  }
  require_finite_values(values, "calendar profile candidate history");
  const std::size_t n = values.size();
  const double fallback = n >= 7 ? values[n - 7] : values[n - 1];
  double sum = 0.0;
  std::size_t count = 0;
  if (mode == "day_of_month") {
    for (std::size_t i = 0; i < n; ++i) {
      if (day_of_months[i] == target_day_of_month) {
        sum += values[i];
        ++count;
      }
    }
  } else if (mode == "elapsed_phase") {
    if (!elapsed_phase_period) core::throw_invalid_input("elapsed phase calendar profile requires a phase period");
    const std::uint64_t period = *elapsed_phase_period;
    if (period < 2) core::throw_invalid_input("elapsed phase calendar profile period must be at least 2");
    const std::uint64_t phase = static_cast<std::uint64_t>(n) % period;
    for (std::size_t i = 0; i < n; ++i) {
      if (static_cast<std::uint64_t>(i) % period == phase) {
        sum += values[i];
        ++count;
      }
    }
  } else {
    core::throw_invalid_input("unsupported calendar profile candidate mode '" + std::string(mode) + "'");
  }
  const double forecast = count == 0 ? fallback : sum / static_cast<double>(count);
  return finite_forecast(forecast, "calendar profile candidate");
}

}  // namespace vantrel::forecasting
