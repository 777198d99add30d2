#pragma once

// The Theta method on one series: optional classical seasonal adjustment, simple exponential
// smoothing of the level with a fixed weight, and a drift of (1 - 1/theta) times the least-squares
// slope of the adjusted series.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vantrel::forecasting {

enum class ThetaSeasonalMode : std::uint8_t { Additive, Multiplicative };

std::string_view theta_seasonal_mode_text(ThetaSeasonalMode mode);  // "additive", "multiplicative"

struct ThetaSeasonality {
  std::uint64_t season_length = 2;
  ThetaSeasonalMode mode = ThetaSeasonalMode::Additive;

  friend bool operator==(const ThetaSeasonality&, const ThetaSeasonality&) = default;
};

// Fails with "season_length must be greater than 1 for theta seasonality" below 2.
ThetaSeasonality new_theta_seasonality(std::uint64_t season_length, ThetaSeasonalMode mode);

// Fails with the theta message (theta not positive, not finite, or 1 - 1/theta not finite), else
// with the alpha message (alpha outside (0, 1]).
void validate_theta_parameters(double theta, double alpha);

struct FittedThetaSeries {
  std::vector<double> fitted_values;  // in-sample one-step values, in the scale of the targets
  std::vector<double> residuals;
  std::optional<std::vector<double>> seasonal_indices;  // present exactly when fitted with a seasonality
  std::uint64_t observation_count = 0;
  double level = 0.0;
  double slope = 0.0;
  double theta = 0.0;
  double alpha = 0.0;

  friend bool operator==(const FittedThetaSeries&, const FittedThetaSeries&) = default;
};

struct ThetaDecomposition {
  std::vector<double> adjusted;
  std::optional<std::vector<double>> indices;
};

// Per-phase indices over the whole series (phases counted from its first value) and the adjusted
// series; without a seasonality a copy of the values and no indices.
ThetaDecomposition theta_seasonal_decomposition(std::string_view series_id, std::span<const double> values,
                                                const std::optional<ThetaSeasonality>& seasonality);

// f[0] = x[0]; f[i] = x[i-1] a + f[i-1] (1 - a).
std::vector<double> ses_one_step_fitted(std::span<const double> values, double alpha);

// In-sample one-step values in the adjusted scale: row j is forecast from rows 0 .. j-1 only.
std::vector<double> theta_in_sample_fitted(std::span<const double> adjusted, std::span<const double> smoothed,
                                           double theta, double alpha);

// The parameters are taken as valid.
FittedThetaSeries fit_theta_series(std::string_view series_id, std::span<const double> values,
                                   const std::optional<ThetaSeasonality>& seasonality, double theta, double alpha);

double theta_forecast_mean(const FittedThetaSeries& fitted, const std::optional<ThetaSeasonality>& seasonality,
                           std::uint64_t h);

}  // namespace vantrel::forecasting
