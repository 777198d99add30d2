#pragma once

// The ARIMA estimation and forecast recursions on spans and fixed-size arrays, shared by the
// per-series fit (which keeps every list) and the auto-ARIMA scoring (which keeps only what the
// holdout forecast and the root tests read).

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/local/algorithms/arima.hpp"

namespace vantrel::forecasting::detail {

struct ArimaCoefficients {
  double intercept = 0.0;
  std::array<double, kArimaMaxLag> ar{};
  std::array<double, kArimaMaxLag> ma{};
  std::size_t p = 0;
  std::size_t q = 0;

  std::span<const double> ar_span() const { return {ar.data(), p}; }
  std::span<const double> ma_span() const { return {ma.data(), q}; }
};

// Buffers reused across fits on one thread: the differenced series, the residuals of the last two
// passes and the fitted values of the differenced series.
struct ArimaScratch {
  std::vector<double> w;
  std::vector<double> residuals;
  std::vector<double> previous;
  std::vector<double> fitted;
};

// Checks the order against the series length, differences the values into `scratch.w` and
// estimates; on return `scratch.residuals` and `scratch.fitted` hold the final pass.
ArimaCoefficients arima_estimate(std::string_view series_id, std::span<const double> values, ArimaOrder order,
                                 ArimaScratch& scratch);

// Last value, last first difference and last second difference, as far as d asks.
std::array<double, kArimaMaxDifferences + 1> arima_last_levels(std::span<const double> values, std::size_t d);

// Forecast means of steps 1 .. horizon, handed to `out(step_index, mean)`.
template <class Out>
void arima_forecast(const ArimaCoefficients& coefficients, std::span<const double> w,
                    std::span<const double> innovations, std::array<double, kArimaMaxDifferences + 1> levels,
                    std::size_t d, std::size_t horizon, Out&& out) {
  const std::size_t p = coefficients.p;
  const std::size_t q = coefficients.q;
  // Windows newest first.
  std::array<double, kArimaMaxLag> ar_window{};
  std::array<double, kArimaMaxLag> ma_window{};
  for (std::size_t i = 0; i < p; ++i) ar_window[i] = w[w.size() - 1 - i];
  for (std::size_t j = 0; j < q; ++j) ma_window[j] = innovations[innovations.size() - 1 - j];
  for (std::size_t step = 0; step < horizon; ++step) {
    double v = coefficients.intercept;
    for (std::size_t i = 0; i < p; ++i) v += coefficients.ar[i] * ar_window[i];
    for (std::size_t j = 0; j < q; ++j) v += coefficients.ma[j] * ma_window[j];
    for (std::size_t i = p; i > 1; --i) ar_window[i - 1] = ar_window[i - 2];
    if (p) ar_window[0] = v;
    for (std::size_t j = q; j > 1; --j) ma_window[j - 1] = ma_window[j - 2];
    if (q) ma_window[0] = 0.0;
    for (std::size_t j = d; j-- > 0;) {
      v = v + levels[j];
      levels[j] = v;
    }
    out(step, v);
  }
}

}  // namespace vantrel::forecasting::detail
