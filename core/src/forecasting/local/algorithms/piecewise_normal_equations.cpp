#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "forecasting/local/algorithms/piecewise_kernels.hpp"
#include "forecasting/numeric_support.hpp"
#include "forecasting/reservation.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/interrupt.hpp"
#include "vantrel/forecasting/local/algorithms/piecewise_fit.hpp"

namespace vantrel::forecasting {

namespace detail {

namespace {

constexpr double kPivotThreshold = 1e-12;
constexpr std::size_t kMaxSweeps = 100;
constexpr double kSweepTolerance = 1e-10;

// The row p >= k with the largest |m[p][k]|, a later row winning only when strictly larger.
std::size_t pivot_row(std::span<const double> m, std::size_t n, std::size_t k) {
  std::size_t p = k;
  double best = std::abs(m[k * n + k]);
  for (std::size_t r = k + 1; r < n; ++r) {
    const double candidate = std::abs(m[r * n + k]);
    if (candidate > best) {
      best = candidate;
      p = r;
    }
  }
  return p;
}

void swap_rows(std::span<double> m, std::size_t n, std::size_t a, std::size_t b) {
  if (a == b) return;
  std::swap_ranges(m.begin() + static_cast<std::ptrdiff_t>(a * n), m.begin() + static_cast<std::ptrdiff_t>((a + 1) * n),
                   m.begin() + static_cast<std::ptrdiff_t>(b * n));
}

}  // namespace

PiecewiseRowTarget piecewise_row_target(const ForecastRow& row, const PiecewiseLinearSeasonalConfig& config) {
  PiecewiseRowTarget out;
  out.bounds = resolve_piecewise_cap_floor(std::nullopt, &row.covariates, std::nullopt, config);
  const double y = row.target;
  if (config.growth != PiecewiseLinearGrowth::Logistic) {
    out.transformed = y;
    return out;
  }
  const auto& cap = out.bounds.cap;
  if (!cap || !(out.bounds.floor < y && y < *cap)) {
    core::throw_invalid_input("logistic piecewise seasonal targets must be strictly between floor and cap");
  }
  const double p = (y - out.bounds.floor) / (*cap - out.bounds.floor);
  out.transformed = std::log(p / (1.0 - p));
  return out;
}

void accumulate_normal_row(std::span<double> a, std::span<double> b, std::span<const double> x, double w, double y) {
  const std::size_t n = x.size();
  // A zero column adds nothing to a finite row; a row with a non-finite value takes every product.
  const bool skip_zeros = std::isfinite(y) && all_finite(x);
  const double* __restrict xs = x.data();
  for (std::size_t j = 0; j < n; ++j) {
    const double xw = xs[j] * w;
    if (skip_zeros && xw == 0.0) continue;
    b[j] += xw * y;
    double* __restrict row = a.data() + j * n;
    for (std::size_t k = j; k < n; ++k) row[k] += xw * xs[k];
  }
}

void finish_normal_matrix(std::span<double> a, std::size_t n, std::span<const double> penalty) {
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t k = j + 1; k < n; ++k) a[k * n + j] = a[j * n + k];
  }
  for (std::size_t j = 1; j < n; ++j) a[j * n + j] += penalty[j];
}

PiecewiseNormalSolver::PiecewiseNormalSolver(std::size_t max_size)
    : m_(checked_product(max_size, max_size)), v_(max_size) {}

bool PiecewiseNormalSolver::solve(std::span<const double> a, std::span<const double> b, std::size_t n,
                                  std::size_t changepoint_count, double l1, std::span<const std::int8_t> signs,
                                  bool any_sign, std::span<double> x) {
  const std::span<double> m(m_.data(), n * n);
  const std::span<double> v(v_.data(), n);
  std::copy_n(a.begin(), n * n, m.begin());
  std::copy_n(b.begin(), n, v.begin());
  for (std::size_t k = 0; k < n; ++k) {
    // Wide designs (many changepoints or Fourier terms) make the elimination long.
    core::interruption_point();
    const std::size_t p = pivot_row(m, n, k);
    if (std::abs(m[p * n + k]) < kPivotThreshold) return false;
    swap_rows(m, n, k, p);
    std::swap(v[k], v[p]);
    double* __restrict pivot_row_values = m.data() + k * n;
    const double pivot = pivot_row_values[k];
    for (std::size_t j = k; j < n; ++j) pivot_row_values[j] /= pivot;
    v[k] /= pivot;
    for (std::size_t i = 0; i < n; ++i) {
      if (i == k) continue;
      double* __restrict row = m.data() + i * n;
      const double factor = row[k];
      for (std::size_t j = k; j < n; ++j) row[j] -= factor * pivot_row_values[j];
      v[i] -= factor * v[k];
    }
  }
  std::copy(v.begin(), v.end(), x.begin());

  if (!any_sign && !(changepoint_count != 0 && l1 > 0.0)) return true;
  // Coordinate descent on the penalised system as given: 1/2 x'Ax - b'x + l1 * sum |hinge| under
  // the sign constraints, from the elimination's solution.
  const std::size_t hinge_end = changepoint_count + 2;
  for (std::size_t sweep = 0; sweep < kMaxSweeps; ++sweep) {
    double change = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      const double* __restrict row = a.data() + j * n;
      const double diagonal = row[j];
      if (std::abs(diagonal) <= kPivotThreshold || !std::isfinite(diagonal)) return false;
      double sum = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        if (i != j) sum += row[i] * x[i];
      }
      double r = b[j] - sum;
      if (j >= 2 && j < hinge_end) {
        if (r > l1) {
          r = r - l1;
        } else if (r < -l1) {
          r = r + l1;
        } else {
          r = 0.0;
        }
      }
      double updated = r / diagonal;
      const std::int8_t sign = j < signs.size() ? signs[j] : 0;
      if (sign == -1 && updated >= 0.0) updated = 0.0;
      if (sign == 1 && updated <= 0.0) updated = 0.0;
      const double difference = std::abs(updated - x[j]);
      if (difference > change) change = difference;
      x[j] = updated;
    }
    if (change < kSweepTolerance) break;
  }
  return true;
}

bool PiecewiseNormalSolver::invert(std::span<const double> a, std::size_t n, std::span<double> inverse) {
  const std::span<double> m(m_.data(), n * n);
  std::copy_n(a.begin(), n * n, m.begin());
  std::fill_n(inverse.begin(), n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) inverse[i * n + i] = 1.0;
  for (std::size_t k = 0; k < n; ++k) {
    // Wide designs (many changepoints or Fourier terms) make the elimination long.
    core::interruption_point();
    const std::size_t p = pivot_row(m, n, k);
    if (std::abs(m[p * n + k]) < kPivotThreshold) return false;
    swap_rows(m, n, k, p);
    swap_rows(inverse, n, k, p);
    double* __restrict pivot_m = m.data() + k * n;
    double* __restrict pivot_inverse = inverse.data() + k * n;
    const double pivot = pivot_m[k];
    for (std::size_t j = 0; j < n; ++j) {
      pivot_m[j] /= pivot;
      pivot_inverse[j] /= pivot;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (i == k) continue;
      double* __restrict row_m = m.data() + i * n;
      const double factor = row_m[k];
      if (factor == 0.0) continue;
      double* __restrict row_inverse = inverse.data() + i * n;
      for (std::size_t j = 0; j < n; ++j) {
        row_m[j] -= factor * pivot_m[j];
        row_inverse[j] -= factor * pivot_inverse[j];
      }
    }
  }
  return true;
}

}  // namespace detail

std::optional<PiecewiseNormalEquationsFit> fit_piecewise_normal_equations(
    std::span<const ForecastRow> rows, std::span<const double> elapsed_days, std::span<const double> changepoints,
    const PiecewiseLinearSeasonalConfig& config, const std::map<std::string, PiecewiseLinearRegressorStats>& stats,
    std::span<const double> trend_coefficients, std::optional<std::span<const double>> weights, bool want_covariance) {
  if (weights && weights->size() != rows.size()) {
    core::throw_invalid_input("piecewise robust fit received mismatched weight count");
  }
  const PiecewiseDesign design(config, changepoints.size());
  const std::size_t n = design.column_count();
  std::vector<double> a(detail::checked_product(n, n), 0.0);
  std::vector<double> b(n, 0.0);
  std::vector<double> x(n, 0.0);
  const std::size_t count = std::min(rows.size(), elapsed_days.size());
  for (std::size_t i = 0; i < count; ++i) {
    const double w = weights ? (*weights)[i] : 1.0;
    if (!std::isfinite(w) || w < 0.0) core::throw_invalid_input("piecewise robust fit weights must be finite nonnegative values");
    if (!(w > 0.0)) continue;
    const detail::PiecewiseRowTarget target = detail::piecewise_row_target(rows[i], config);
    PiecewiseRowContext context;
    context.changepoints = changepoints;
    context.config = &config;
    context.training_covariates = &rows[i].covariates;
    context.component_scale =
        piecewise_component_scale(elapsed_days[i], trend_coefficients, changepoints, config, target.bounds);
    context.regressor_stats = &stats;
    context.timestamp = rows[i].timestamp;
    design.fill(x, context, elapsed_days[i]);
    detail::accumulate_normal_row(a, b, x, w, target.transformed);
  }
  detail::finish_normal_matrix(a, n, design.penalty_vector());
  detail::PiecewiseNormalSolver solver(n);
  PiecewiseNormalEquationsFit fit;
  fit.coefficients.assign(n, 0.0);
  if (!solver.solve(a, b, n, changepoints.size(), config.changepoint_l1_regularization, design.signs(),
                    design.has_sign_constraint(), fit.coefficients)) {
    return std::nullopt;
  }
  if (want_covariance) {
    std::vector<double> inverse(n * n);
    if (!solver.invert(a, n, inverse)) core::throw_invalid_input("could not invert piecewise linear covariance normal matrix");
    fit.coefficient_covariance.reserve(n);
    for (std::size_t r = 0; r < n; ++r) {
      fit.coefficient_covariance.emplace_back(inverse.begin() + static_cast<std::ptrdiff_t>(r * n),
                                              inverse.begin() + static_cast<std::ptrdiff_t>((r + 1) * n));
    }
  }
  return fit;
}

std::optional<std::vector<double>> solve_piecewise_normal_equations(std::span<const double> a,
                                                                    std::span<const double> b,
                                                                    std::size_t changepoint_count,
                                                                    const PiecewiseLinearSeasonalConfig& config) {
  const std::size_t n = b.size();
  if (a.size() != detail::checked_product(n, n)) throw std::logic_error("piecewise normal matrix of the wrong shape");
  const PiecewiseDesign design(config, changepoint_count);
  detail::PiecewiseNormalSolver solver(n);
  std::vector<double> x(n, 0.0);
  if (!solver.solve(a, b, n, changepoint_count, config.changepoint_l1_regularization, design.signs(),
                    design.has_sign_constraint(), x)) {
    return std::nullopt;
  }
  return x;
}

double piecewise_trend_delta_scale(std::span<const double> coefficients, std::size_t changepoint_count) {
  if (changepoint_count == 0) return 0.0;
  std::vector<double> magnitudes;
  for (std::size_t k = 2; k < coefficients.size() && k < changepoint_count + 2; ++k) {
    if (std::isfinite(coefficients[k])) magnitudes.push_back(std::abs(coefficients[k]));
  }
  if (magnitudes.empty()) return 0.0;
  std::sort(magnitudes.begin(), magnitudes.end());
  const std::size_t m = magnitudes.size();
  return m % 2 == 1 ? magnitudes[m / 2] : (magnitudes[m / 2 - 1] + magnitudes[m / 2]) / 2.0;
}

}  // namespace vantrel::forecasting
