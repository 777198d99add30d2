#include "vantrel/forecasting/local/algorithms/arima.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>

#include "forecasting/local/algorithms/arima_kernels.hpp"
#include "vantrel/core/error.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

constexpr std::size_t kMaxUnknowns = 1 + 2 * kArimaMaxLag;
constexpr double kRidge = 1e-8;
constexpr double kSingularPivot = 1e-12;

std::string order_text(std::uint64_t p, std::uint64_t d, std::uint64_t q) {
  return "ARIMA(" + std::to_string(p) + "," + std::to_string(d) + "," + std::to_string(q) + ")";
}

// Normal equations of one pass, held on the stack: rows of [A | b].
struct NormalEquations {
  std::array<std::array<double, kMaxUnknowns + 1>, kMaxUnknowns> rows{};
  std::size_t k = 0;
};

// Accumulates sum x x' and sum x w over t = s .. m-1 with x = (1, w lags, residual lags). Only the
// upper triangle is summed; products commute exactly, so the mirrored entries are the same sums.
void accumulate(NormalEquations& eq, std::span<const double> w, std::span<const double> lagged, std::size_t p,
                std::size_t q) {
  const std::size_t k = 1 + p + q;
  const std::size_t s = std::max(p, q);
  eq.k = k;
  for (auto& row : eq.rows) row.fill(0.0);
  std::array<double, kMaxUnknowns> x{};
  x[0] = 1.0;
  for (std::size_t t = s; t < w.size(); ++t) {
    for (std::size_t i = 1; i <= p; ++i) x[i] = w[t - i];
    for (std::size_t j = 1; j <= q; ++j) x[p + j] = lagged[t - j];
    const double target = w[t];
    for (std::size_t i = 0; i < k; ++i) {
      const double xi = x[i];
      auto& row = eq.rows[i];
      for (std::size_t j = i; j < k; ++j) row[j] += xi * x[j];
      row[kMaxUnknowns] += xi * target;
    }
  }
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < i; ++j) eq.rows[i][j] = eq.rows[j][i];
    eq.rows[i][i] += kRidge;
  }
}

// Gauss-Jordan elimination with partial pivoting (the first row wins ties); the solution is left
// in the right-hand-side column.
void solve(NormalEquations& eq) {
  const std::size_t k = eq.k;
  constexpr std::size_t rhs = kMaxUnknowns;
  for (std::size_t col = 0; col < k; ++col) {
    std::size_t pivot_row = col;
    double best = std::fabs(eq.rows[col][col]);
    for (std::size_t r = col + 1; r < k; ++r) {
      const double magnitude = std::fabs(eq.rows[r][col]);
      if (magnitude > best) {
        best = magnitude;
        pivot_row = r;
      }
    }
    if (best < kSingularPivot) throw_invalid_input("could not solve ARIMA normal equations for coefficient fit");
    if (pivot_row != col) std::swap(eq.rows[pivot_row], eq.rows[col]);
    auto& pivot = eq.rows[col];
    const double divisor = pivot[col];
    for (std::size_t j = col; j < k; ++j) pivot[j] = pivot[j] / divisor;
    pivot[rhs] = pivot[rhs] / divisor;
    for (std::size_t r = 0; r < k; ++r) {
      if (r == col) continue;
      auto& row = eq.rows[r];
      const double factor = row[col];
      for (std::size_t j = col; j < k; ++j) row[j] = row[j] - factor * pivot[j];
      row[rhs] = row[rhs] - factor * pivot[rhs];
    }
  }
}

void difference_into(std::span<const double> y, std::size_t d, std::vector<double>& w) {
  const std::size_t m = y.size() - d;
  w.resize(m);
  if (d == 0) {
    std::copy(y.begin(), y.end(), w.begin());
  } else if (d == 1) {
    for (std::size_t t = 0; t < m; ++t) w[t] = y[t + 1] - y[t];
  } else {
    for (std::size_t t = 0; t < m; ++t) w[t] = (y[t + 2] - (y[t + 1] + y[t + 1])) + y[t];
  }
}

bool step_down_is_stable(std::span<const double> coefficients, bool negate) {
  constexpr double kUnitBoundary = 0.9999999999999858;  // 1 - 2^-46
  std::array<double, kArimaMaxLag> a{};
  std::array<double, kArimaMaxLag> next{};
  std::size_t k = coefficients.size();
  if (k > kArimaMaxLag) throw std::logic_error("ARIMA polynomial longer than the largest supported order");
  for (std::size_t i = 0; i < k; ++i) {
    a[i] = negate ? -coefficients[i] : coefficients[i];
    if (!std::isfinite(a[i])) return false;
  }
  while (k > 0) {
    const double r = a[k - 1];
    if (std::fabs(r) >= kUnitBoundary) return false;
    const double denominator = 1.0 - r * r;
    for (std::size_t i = 0; i + 1 < k; ++i) {
      next[i] = (a[i] + r * a[k - 2 - i]) / denominator;
      if (!std::isfinite(next[i])) return false;
    }
    --k;
    std::copy(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(k), a.begin());
  }
  return true;
}

}  // namespace

namespace detail {

ArimaCoefficients arima_estimate(std::string_view series_id, std::span<const double> values, ArimaOrder order,
                                 ArimaScratch& scratch) {
  validate_arima_order(order.p, order.d, order.q);
  const std::uint64_t n = values.size();
  const std::uint64_t d_supported = n == 0 ? 0 : std::min<std::uint64_t>(order.d, n - 1);
  const std::uint64_t m_supported = n - d_supported;
  const std::uint64_t lag_limit = m_supported == 0 ? 0 : std::min<std::uint64_t>(m_supported - 1, kArimaMaxLag);
  const std::uint64_t p_supported = std::min(order.p, lag_limit);
  const std::uint64_t q_supported = std::min(order.q, lag_limit);
  if (order.q > lag_limit || d_supported != order.d || order.p > lag_limit || n == 0) {
    throw_invalid_input("series " + std::string(series_id) + " has " + std::to_string(n) +
                        " rows, which cannot support requested " + order_text(order.p, order.d, order.q) +
                        "; maximum supported order is " + order_text(p_supported, d_supported, q_supported));
  }
  const std::size_t p = static_cast<std::size_t>(order.p);
  const std::size_t q = static_cast<std::size_t>(order.q);
  const std::size_t d = static_cast<std::size_t>(order.d);
  difference_into(values, d, scratch.w);
  const std::span<const double> w = scratch.w;
  const std::size_t m = w.size();
  scratch.residuals.assign(m, 0.0);
  scratch.previous.assign(m, 0.0);
  scratch.fitted.resize(m);

  ArimaCoefficients coefficients;
  coefficients.p = p;
  coefficients.q = q;
  if (p == 0 && q == 0) {
    double sum = 0.0;
    for (double v : w) sum += v;
    coefficients.intercept = sum / static_cast<double>(m);
    arima_residual_pass(coefficients.intercept, w, {}, {}, scratch.previous, scratch.fitted, scratch.residuals);
    return coefficients;
  }
  NormalEquations eq;
  const int passes = q == 0 ? 1 : 6;
  for (int pass = 0; pass < passes; ++pass) {
    // `residuals` holds the previous pass's residuals (zeros before the first pass).
    accumulate(eq, w, scratch.residuals, p, q);
    solve(eq);
    coefficients.intercept = eq.rows[0][kMaxUnknowns];
    for (std::size_t i = 0; i < p; ++i) coefficients.ar[i] = eq.rows[1 + i][kMaxUnknowns];
    for (std::size_t j = 0; j < q; ++j) coefficients.ma[j] = eq.rows[1 + p + j][kMaxUnknowns];
    // Without MA terms the residual pass does not read the lagged residuals, so this pass is also
    // the final one.
    std::swap(scratch.residuals, scratch.previous);
    arima_residual_pass(coefficients.intercept, w, coefficients.ar_span(), coefficients.ma_span(), scratch.previous,
                        scratch.fitted, scratch.residuals);
  }
  if (q > 0) {
    std::swap(scratch.residuals, scratch.previous);
    arima_residual_pass(coefficients.intercept, w, coefficients.ar_span(), coefficients.ma_span(), scratch.previous,
                        scratch.fitted, scratch.residuals);
  }
  return coefficients;
}

std::array<double, kArimaMaxDifferences + 1> arima_last_levels(std::span<const double> y, std::size_t d) {
  std::array<double, kArimaMaxDifferences + 1> levels{};
  const std::size_t n = y.size();
  levels[0] = y[n - 1];
  if (d >= 1) levels[1] = y[n - 1] - y[n - 2];
  if (d >= 2) levels[2] = (y[n - 1] - 2.0 * y[n - 2]) + y[n - 3];
  return levels;
}

}  // namespace detail

void validate_arima_order(std::uint64_t p, std::uint64_t d, std::uint64_t q) {
  if (p > kArimaMaxLag) throw_invalid_input("ARIMA p must be <= 8");
  if (d > kArimaMaxDifferences) throw_invalid_input("ARIMA d must be <= 2");
  if (q > kArimaMaxLag) throw_invalid_input("ARIMA q must be <= 8");
}

void arima_residual_pass(double intercept, std::span<const double> w, std::span<const double> ar,
                         std::span<const double> ma, std::span<const double> lagged_residuals,
                         std::span<double> fitted, std::span<double> residuals) {
  const std::size_t p = ar.size();
  const std::size_t q = ma.size();
  const std::size_t s = std::min(std::max(p, q), w.size());
  for (std::size_t t = 0; t < s; ++t) {
    fitted[t] = w[t];
    residuals[t] = 0.0;
  }
  for (std::size_t t = s; t < w.size(); ++t) {
    double v = intercept;
    for (std::size_t i = 1; i <= p; ++i) v += ar[i - 1] * w[t - i];
    for (std::size_t j = 1; j <= q; ++j) v += ma[j - 1] * lagged_residuals[t - j];
    fitted[t] = v;
    residuals[t] = w[t] - v;
  }
}

FittedArimaSeries fit_arima_series(std::string_view series_id, std::span<const double> values, ArimaOrder order) {
  detail::ArimaScratch scratch;
  const detail::ArimaCoefficients c = detail::arima_estimate(series_id, values, order, scratch);
  const std::size_t d = static_cast<std::size_t>(order.d);
  const std::size_t n = values.size();
  FittedArimaSeries out;
  out.ar_coefficients.assign(c.ar.begin(), c.ar.begin() + static_cast<std::ptrdiff_t>(c.p));
  out.ma_coefficients.assign(c.ma.begin(), c.ma.begin() + static_cast<std::ptrdiff_t>(c.q));
  out.intercept = c.intercept;
  out.start_index = std::max(c.p, c.q);
  out.fitted_values.resize(n);
  const std::vector<double>& fw = scratch.fitted;
  if (d == 0) {
    std::copy(fw.begin(), fw.end(), out.fitted_values.begin());
  } else if (d == 1) {
    out.fitted_values[0] = values[0];
    for (std::size_t t = 1; t < n; ++t) out.fitted_values[t] = values[t - 1] + fw[t - 1];
  } else {
    out.fitted_values[0] = values[0];
    out.fitted_values[1] = values[1];
    for (std::size_t t = 2; t < n; ++t) {
      out.fitted_values[t] = values[t - 1] + (values[t - 1] - values[t - 2]) + fw[t - 2];
    }
  }
  const auto levels = detail::arima_last_levels(values, d);
  out.last_levels.assign(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(d + 1));
  out.differenced_values = std::move(scratch.w);
  out.residuals = scratch.residuals;
  out.innovations = std::move(scratch.residuals);
  return out;
}

std::vector<double> arima_forecast_path(const FittedArimaSeries& fitted, std::uint64_t horizon) {
  if (horizon > std::vector<double>().max_size()) throw std::bad_alloc();
  detail::ArimaCoefficients c;
  c.p = std::min<std::size_t>(fitted.ar_coefficients.size(), kArimaMaxLag);
  c.q = std::min<std::size_t>(fitted.ma_coefficients.size(), kArimaMaxLag);
  c.intercept = fitted.intercept;
  std::copy_n(fitted.ar_coefficients.begin(), c.p, c.ar.begin());
  std::copy_n(fitted.ma_coefficients.begin(), c.q, c.ma.begin());
  const std::size_t d = std::min<std::size_t>(fitted.d(), kArimaMaxDifferences);
  std::array<double, kArimaMaxDifferences + 1> levels{};
  std::copy_n(fitted.last_levels.begin(), std::min(fitted.last_levels.size(), levels.size()), levels.begin());
  std::vector<double> path(static_cast<std::size_t>(horizon));
  detail::arima_forecast(c, fitted.differenced_values, fitted.innovations, levels, d, path.size(),
                         [&](std::size_t step, double mean) { path[step] = mean; });
  return path;
}

bool ar_polynomial_is_stationary(std::span<const double> coefficients) { return step_down_is_stable(coefficients, false); }

bool ma_polynomial_is_invertible(std::span<const double> coefficients) { return step_down_is_stable(coefficients, true); }

std::vector<double> first_differences(std::span<const double> values) {
  std::vector<double> out;
  if (values.size() < 2) return out;
  out.resize(values.size() - 1);
  for (std::size_t i = 0; i + 1 < values.size(); ++i) out[i] = values[i + 1] - values[i];
  return out;
}

}  // namespace vantrel::forecasting
