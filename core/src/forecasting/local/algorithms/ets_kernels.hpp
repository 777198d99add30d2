#pragma once

// The exponential-smoothing recursion, shared by the per-series fit (which records every row) and
// by the auto-ETS scoring (which keeps only the running state), so both run the same arithmetic.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "forecasting/local/algorithms/damped_trend.hpp"

namespace vantrel::forecasting::detail {

struct EtsState {
  double level = 0.0;
  double trend = 0.0;
};

// "requires at least two rows" and "requires at least two full seasonal cycles" (season 0: none).
void check_ets_history(std::string_view series_id, std::size_t n, std::uint64_t season_length);

// Initial level and trend; with m > 0 the m seasonal terms (additive per-phase indices over every
// value) are written into `seasonal`. Needs at least two values, 2m with a season.
EtsState ets_initial_state(std::span<const double> values, std::size_t m, std::span<double> seasonal);

struct EtsSmoothing {
  double alpha;
  double beta;
  double gamma;       // read only when `update_season`
  double phi;
  bool update_season;  // gamma present and the series seasonal
};

// Rows 1 .. n-1 of the recursion from `state`; `seasonal` (m terms, m = 0 without a season) is
// updated in place. `row(t, fitted, residual, state_after, seasonal_term)` sees each row.
template <class Row>
inline EtsState ets_recursion(std::span<const double> values, const EtsSmoothing& s, EtsState state,
                              std::span<double> seasonal, Row&& row) {
  const std::size_t m = seasonal.size();
  const double keep_level = 1.0 - s.alpha;
  const double keep_season = 1.0 - s.gamma;
  const double keep_trend = (1.0 - s.beta) * s.phi;
  std::size_t phase = m > 1 ? 1 : 0;
  double l = state.level;
  double b = state.trend;
  for (std::size_t t = 1; t < values.size(); ++t) {
    const double y = values[t];
    const double c = m ? seasonal[phase] : 0.0;
    const double p = l + s.phi * b;
    const double fitted = p + c;
    const double next_level = keep_level * p + s.alpha * (y - c);
    if (m && s.update_season) seasonal[phase] = keep_season * seasonal[phase] + s.gamma * (y - next_level);
    const double next_trend = keep_trend * b + s.beta * (next_level - l);
    row(t, fitted, y - fitted, next_level, next_trend, c);
    l = next_level;
    b = next_trend;
    if (m && ++phase == m) phase = 0;
  }
  return EtsState{l, b};
}

// The recursion of ets_recursion for K parameter sets side by side over the same values, so that the
// K dependency chains overlap; each lane performs exactly the operations of ets_recursion. Lane k
// reads smoothing[k] and state[k], updates its m seasonal terms at seasonal[k * m ...], and, when
// `residual_sse` is given, adds its squared residuals of rows 1 .. n-1 in row order.
template <std::size_t K, bool Seasonal, bool Accumulate>
inline void ets_recursion_lanes_impl(std::span<const double> values, const EtsSmoothing* const* smoothing,
                                     EtsState* state, double* seasonal, std::size_t m, double* residual_sse) {
  double keep_level[K], keep_season[K], keep_trend[K], alpha[K], beta[K], gamma[K], phi[K], l[K], b[K], sse[K];
  bool update[K];
  for (std::size_t k = 0; k < K; ++k) {
    const EtsSmoothing& s = *smoothing[k];
    keep_level[k] = 1.0 - s.alpha;
    keep_season[k] = 1.0 - s.gamma;
    keep_trend[k] = (1.0 - s.beta) * s.phi;
    alpha[k] = s.alpha;
    beta[k] = s.beta;
    gamma[k] = s.gamma;
    phi[k] = s.phi;
    update[k] = s.update_season;
    l[k] = state[k].level;
    b[k] = state[k].trend;
    sse[k] = Accumulate ? residual_sse[k] : 0.0;
  }
  std::size_t phase = m > 1 ? 1 : 0;
  const std::size_t n = values.size();
  for (std::size_t t = 1; t < n; ++t) {
    const double y = values[t];
    for (std::size_t k = 0; k < K; ++k) {
      double c = 0.0;
      if constexpr (Seasonal) c = seasonal[k * m + phase];
      const double p = l[k] + phi[k] * b[k];
      const double next_level = keep_level[k] * p + alpha[k] * (y - c);
      if constexpr (Seasonal) {
        if (update[k]) seasonal[k * m + phase] = keep_season[k] * seasonal[k * m + phase] + gamma[k] * (y - next_level);
      }
      const double next_trend = keep_trend[k] * b[k] + beta[k] * (next_level - l[k]);
      if constexpr (Accumulate) {
        const double residual = y - (p + c);
        sse[k] += residual * residual;
      }
      l[k] = next_level;
      b[k] = next_trend;
    }
    if constexpr (Seasonal) {
      if (++phase == m) phase = 0;
    }
  }
  for (std::size_t k = 0; k < K; ++k) {
    state[k] = EtsState{l[k], b[k]};
    if (Accumulate) residual_sse[k] = sse[k];
  }
}

template <std::size_t K>
inline void ets_recursion_lanes(std::span<const double> values, const EtsSmoothing* const* smoothing, EtsState* state,
                                double* seasonal, std::size_t m, double* residual_sse) {
  if (m) {
    if (residual_sse) return ets_recursion_lanes_impl<K, true, true>(values, smoothing, state, seasonal, m, residual_sse);
    return ets_recursion_lanes_impl<K, true, false>(values, smoothing, state, seasonal, m, residual_sse);
  }
  if (residual_sse) return ets_recursion_lanes_impl<K, false, true>(values, smoothing, state, seasonal, m, residual_sse);
  ets_recursion_lanes_impl<K, false, false>(values, smoothing, state, seasonal, m, residual_sse);
}

// Mean forecast of step h after n fitted values.
inline double ets_forecast(const EtsState& state, double phi, std::span<const double> seasonal, std::uint64_t n,
                           std::uint64_t h) {
  const double season = seasonal.empty() ? 0.0 : seasonal[static_cast<std::size_t>((n + h - 1) % seasonal.size())];
  return season + (state.level + damped_trend_multiplier(phi, h) * state.trend);
}

}  // namespace vantrel::forecasting::detail
