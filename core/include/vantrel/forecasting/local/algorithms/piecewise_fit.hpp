#pragma once

// The penalised least-squares fit of the piecewise linear seasonal model on one series: weighted
// normal equations of the design with a ridge penalty per column group, solved by Gauss-Jordan
// elimination, refined by coordinate descent for the changepoint L1 penalty and the monotonic signs
// of extra regressors, optionally refitted with Huber weights, and the coefficient covariance used
// by prediction uncertainty. Failures are core::ModelError (invalid input).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/local/configuration.hpp"
#include "vantrel/forecasting/local/fitted.hpp"
#include "vantrel/forecasting/schema.hpp"

namespace vantrel::forecasting {

struct PiecewiseNormalEquationsFit {
  std::vector<double> coefficients;  // in design column order
  // The inverse of the penalised normal matrix, rows; empty when not asked for.
  std::vector<std::vector<double>> coefficient_covariance;
};

// One weighted pass over the rows (time order, parallel to `elapsed_days` and `weights`):
// accumulates the normal equations of the design against the targets (logit-transformed for
// logistic growth), adds the penalties, solves and, when asked, inverts. Gives nothing when the
// system is unsolvable (the caller words that failure); rows whose weight is 0 are skipped.
// "piecewise robust fit received mismatched weight count", "piecewise robust fit weights must be
// finite nonnegative values", "logistic piecewise seasonal targets must be strictly between floor
// and cap", "could not invert piecewise linear covariance normal matrix", and the cap, floor and
// design-row failures.
std::optional<PiecewiseNormalEquationsFit> fit_piecewise_normal_equations(
    std::span<const ForecastRow> rows, std::span<const double> elapsed_days, std::span<const double> changepoints,
    const PiecewiseLinearSeasonalConfig& config, const std::map<std::string, PiecewiseLinearRegressorStats>& stats,
    std::span<const double> trend_coefficients, std::optional<std::span<const double>> weights, bool want_covariance);

// The solution of the n-by-n system `a` (row-major) x = `b`, by Gauss-Jordan elimination with
// partial pivoting (a pivot below 1e-12 is unsolvable), then, when the configuration asks for an
// L1 penalty on the changepoint columns or a sign constraint, at most 100 sweeps of coordinate
// descent on `a` and `b` from that solution. Nothing when unsolvable.
std::optional<std::vector<double>> solve_piecewise_normal_equations(std::span<const double> a,
                                                                    std::span<const double> b,
                                                                    std::size_t changepoint_count,
                                                                    const PiecewiseLinearSeasonalConfig& config);

// The fit of one series (rows in ascending time order): changepoints, regressor statistics, the
// trend prefit when some component is multiplicative, the penalised fit and its robust refits, the
// residual scales. "series {} requires at least two rows for piecewise linear seasonal
// forecasting", the four unsolvable-system messages, the failures of the parts; and, so that what
// fits also saves, a fit that overflowed: "piecewise linear seasonal fit of series {} produced a
// non-finite {}" (coefficient, coefficient covariance, residual or residual scale).
FittedPiecewiseLinearSeasonalSeries fit_piecewise_linear_seasonal_series(const PiecewiseLinearSeasonalConfig& config,
                                                                         std::string_view series_id,
                                                                         std::span<const ForecastRow> rows);

// The median of the absolute finite changepoint coefficients (positions 2 .. C + 1); 0 without
// changepoints or finite ones.
double piecewise_trend_delta_scale(std::span<const double> coefficients, std::size_t changepoint_count);

}  // namespace vantrel::forecasting
