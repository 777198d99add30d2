#pragma once

// Non-seasonal ARIMA(p, d, q) on one series (p, q <= 8, d <= 2): the series is differenced d times,
// the ARMA equation of the differenced series w(t) = c + sum phi_i w(t-i) + sum theta_j e(t-j) + e(t)
// is estimated by iterated least squares on lagged values and the previous pass's residuals, and
// forecasts run the recursion with future shocks at zero, integrated back d times.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vantrel::forecasting {

struct ArimaOrder {
  std::uint64_t p = 0;
  std::uint64_t d = 0;
  std::uint64_t q = 0;

  friend bool operator==(const ArimaOrder&, const ArimaOrder&) = default;
};

inline constexpr std::uint64_t kArimaMaxLag = 8;
inline constexpr std::uint64_t kArimaMaxDifferences = 2;

struct FittedArimaSeries {
  std::vector<double> ar_coefficients;
  std::vector<double> ma_coefficients;
  std::vector<double> differenced_values;
  std::vector<double> innovations;  // final residuals; forecasts read the last q
  std::vector<double> last_levels;  // last value, last first difference (d >= 1), last second difference (d = 2)
  std::vector<double> fitted_values;  // on the scale of the series
  std::vector<double> residuals;      // the same values as `innovations`
  double intercept = 0.0;
  std::uint64_t start_index = 0;  // max(p, q)

  std::uint64_t d() const { return last_levels.empty() ? 0 : last_levels.size() - 1; }
  friend bool operator==(const FittedArimaSeries&, const FittedArimaSeries&) = default;
};

// "ARIMA p must be <= 8", then "ARIMA d must be <= 2", then "ARIMA q must be <= 8".
void validate_arima_order(std::uint64_t p, std::uint64_t d, std::uint64_t q);

FittedArimaSeries fit_arima_series(std::string_view series_id, std::span<const double> values, ArimaOrder order);

// One residual pass for t in [0, m): below max(p, q) the fitted value is w(t) and the residual 0;
// otherwise c + AR terms on w + MA terms on `lagged_residuals` (the previous pass's residuals).
void arima_residual_pass(double intercept, std::span<const double> w, std::span<const double> ar,
                         std::span<const double> ma, std::span<const double> lagged_residuals,
                         std::span<double> fitted, std::span<double> residuals);

std::vector<double> arima_forecast_path(const FittedArimaSeries& fitted, std::uint64_t horizon);

// Step-down (reverse Levinson-Durbin) test of 1 - a1 z - ... - ak z^k.
bool ar_polynomial_is_stationary(std::span<const double> coefficients);
// The same test on the negated MA coefficients.
bool ma_polynomial_is_invertible(std::span<const double> coefficients);

std::vector<double> first_differences(std::span<const double> values);

}  // namespace vantrel::forecasting
