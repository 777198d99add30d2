#pragma once

// Exponential smoothing with fixed parameters: additive Holt-Winters with an additive, optionally
// damped trend and an optional additive seasonal component, fitted to one series' values.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vantrel::forecasting {

struct EtsParameters {
  double alpha = 0.5;
  double beta = 0.1;
  std::optional<double> gamma;
  double damping_phi = 1.0;
  std::optional<std::uint64_t> season_length;

  friend bool operator==(const EtsParameters&, const EtsParameters&) = default;
};

// One series fitted on n values. Per-row lists hold n entries each; row 0 is recorded without an
// update (fitted value = the first value, residual 0, the initial level and trend).
struct FittedEtsSeries {
  std::vector<double> fitted_values;
  std::vector<double> residuals;
  std::vector<double> level_values;
  std::vector<double> trend_values;
  std::vector<double> seasonal_values;  // the term used for each row, before that row's update
  std::optional<std::vector<double>> seasonal_state;  // by position in the cycle, after the last row
  std::uint64_t observation_count = 0;
  double level = 0.0;
  double trend = 0.0;
  double damping_phi = 1.0;

  friend bool operator==(const FittedEtsSeries&, const FittedEtsSeries&) = default;
};

// Checks, in order: alpha in (0, 1], beta in [0, 1], damping_phi in (0, 1], gamma in [0, 1] when
// present, then the pairing of gamma and season_length (a season needs gamma and a length >= 2).
void validate_ets_parameters(bool gamma_present, bool season_length_present, std::uint64_t season_length,
                             double alpha, double beta, double gamma, double damping_phi);
void validate_ets_parameters(const EtsParameters& parameters);

// Fits one series; the parameters are taken as validated. `series_id` only names the series in
// messages ("requires at least two rows", "two full seasonal cycles").
FittedEtsSeries fit_ets_series(std::string_view series_id, std::span<const double> values,
                               const EtsParameters& parameters);

// The mean forecast of the h-th value after the last one (h >= 1, at most 2147483647).
double ets_point_forecast(const FittedEtsSeries& fitted, std::uint64_t h);

}  // namespace vantrel::forecasting
