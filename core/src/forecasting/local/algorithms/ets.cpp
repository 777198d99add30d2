#include "vantrel/forecasting/local/algorithms/ets.hpp"

#include <cmath>
#include <string>

#include "forecasting/local/algorithms/ets_kernels.hpp"
#include "forecasting/local/algorithms/theta_kernels.hpp"
#include "vantrel/core/error.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

void check_range(double value, bool zero_allowed, const char* name) {
  const bool ok = std::isfinite(value) && (zero_allowed ? value >= 0.0 : value > 0.0) && value <= 1.0;
  if (!ok) throw_invalid_input(std::string(name) + " must be finite and in " + (zero_allowed ? "[0, 1]" : "(0, 1]"));
}

}  // namespace

namespace detail {

void check_ets_history(std::string_view series_id, std::size_t n, std::uint64_t season_length) {
  if (n < 2) throw_invalid_input("series " + std::string(series_id) + " requires at least two rows for ETS forecasting");
  if (season_length > 0 && n / 2 < season_length) {
    throw_invalid_input("series " + std::string(series_id) +
                        " requires at least two full seasonal cycles for ETS seasonality");
  }
}

EtsState ets_initial_state(std::span<const double> values, std::size_t m, std::span<double> seasonal) {
  if (m == 0) return EtsState{values[0], values[1] - values[0]};
  // The additive indices of the Theta decomposition (its own checks cannot fail here).
  theta_seasonal_indices("", values, ThetaSeasonality{m, ThetaSeasonalMode::Additive}, seasonal);
  double sum = 0.0;
  for (std::size_t i = 0; i < m; ++i) sum += (values[m + i] - values[i]) / static_cast<double>(m);
  return EtsState{values[0] - seasonal[0], sum / static_cast<double>(m)};
}

}  // namespace detail

void validate_ets_parameters(bool gamma_present, bool season_length_present, std::uint64_t season_length,
                             double alpha, double beta, double gamma, double damping_phi) {
  check_range(alpha, false, "alpha");
  check_range(beta, true, "beta");
  check_range(damping_phi, false, "damping_phi");
  if (gamma_present) check_range(gamma, true, "gamma");
  if (gamma_present && !season_length_present) throw_invalid_input("ETS gamma requires season_length");
  if (gamma_present && season_length <= 1) throw_invalid_input("ETS season_length must be greater than 1");
  if (!gamma_present && season_length_present) throw_invalid_input("ETS season_length requires gamma");
}

void validate_ets_parameters(const EtsParameters& p) {
  validate_ets_parameters(p.gamma.has_value(), p.season_length.has_value(), p.season_length.value_or(0), p.alpha,
                          p.beta, p.gamma.value_or(0.0), p.damping_phi);
}

FittedEtsSeries fit_ets_series(std::string_view series_id, std::span<const double> values,
                               const EtsParameters& parameters) {
  const std::size_t n = values.size();
  const std::uint64_t season = parameters.season_length.value_or(0);
  detail::check_ets_history(series_id, n, season);
  const std::size_t m = static_cast<std::size_t>(season);
  FittedEtsSeries out;
  std::vector<double> seasonal(m);
  const detail::EtsState initial = detail::ets_initial_state(values, m, seasonal);
  out.fitted_values.resize(n);
  out.residuals.resize(n);
  out.level_values.resize(n);
  out.trend_values.resize(n);
  out.seasonal_values.resize(n);
  out.fitted_values[0] = values[0];
  out.residuals[0] = 0.0;
  out.level_values[0] = initial.level;
  out.trend_values[0] = initial.trend;
  out.seasonal_values[0] = m ? seasonal[0] : 0.0;
  const detail::EtsSmoothing smoothing{parameters.alpha, parameters.beta, parameters.gamma.value_or(0.0),
                                       parameters.damping_phi, parameters.gamma.has_value() && m > 0};
  const detail::EtsState last = detail::ets_recursion(
      values, smoothing, initial, seasonal,
      [&](std::size_t t, double fitted, double residual, double level, double trend, double term) {
        out.fitted_values[t] = fitted;
        out.residuals[t] = residual;
        out.level_values[t] = level;
        out.trend_values[t] = trend;
        out.seasonal_values[t] = term;
      });
  if (m) out.seasonal_state = std::move(seasonal);
  out.observation_count = n;
  out.level = last.level;
  out.trend = last.trend;
  out.damping_phi = parameters.damping_phi;
  return out;
}

double ets_point_forecast(const FittedEtsSeries& fitted, std::uint64_t h) {
  const std::span<const double> seasonal =
      fitted.seasonal_state ? std::span<const double>(*fitted.seasonal_state) : std::span<const double>();
  return detail::ets_forecast(detail::EtsState{fitted.level, fitted.trend}, fitted.damping_phi, seasonal,
                              fitted.observation_count, h);
}

}  // namespace vantrel::forecasting
