#include <algorithm>
#include <cmath>

#include "forecasting/local/algorithms/piecewise_kernels.hpp"
#include "forecasting/reservation.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/interrupt.hpp"
#include "vantrel/core/loss/regression_loss.hpp"
#include "vantrel/forecasting/local/algorithms/piecewise_design.hpp"
#include "vantrel/forecasting/local/algorithms/piecewise_fit.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

using Mode = PiecewiseLinearComponentMode;

constexpr std::size_t kRowsPerInterruptionPoint = 64;

bool needs_trend_prefit(const PiecewiseLinearSeasonalConfig& config) {
  if (config.component_mode == Mode::Multiplicative) return true;
  for (const PiecewiseLinearSeasonality& s : config.custom_seasonalities) {
    if (s.mode == Mode::Multiplicative) return true;
  }
  if (config.event_mode == Mode::Multiplicative) return true;
  for (const auto& [name, mode] : config.regressor_modes) {
    if (mode == Mode::Multiplicative) return true;
  }
  return false;
}

bool uncertainty_wanted(const PiecewiseLinearSeasonalConfig& config) {
  return config.coefficient_uncertainty_scale > 0.0 &&
         (!config.interval_levels.empty() || !config.quantile_levels.empty() || config.uncertainty_samples > 0);
}

// One series prepared for its passes: every row's target and bounds, and its design row built
// once. The passes only read these; the buffers of the normal equations are reused by all of them.
class SeriesFit {
 public:
  SeriesFit(const PiecewiseLinearSeasonalConfig& config, std::string_view series_id, std::span<const ForecastRow> rows)
      : config_(config), series_id_(series_id), rows_(rows) {}

  FittedPiecewiseLinearSeasonalSeries run();

 private:
  void place_changepoints();
  void trend_prefit();
  void build_design(bool targets_known);
  std::span<const double> fit_row(std::size_t i) const {
    return std::span<const double>(fit_rows_).subspan(i * n_, n_);
  }
  // One pass over the rows with the given weights (all 1 when empty); false when unsolvable.
  bool pass(std::span<const double> weights, bool want_covariance, std::vector<double>& coefficients,
            std::vector<double>& covariance);
  void transformed_residuals(std::span<const double> coefficients, std::vector<double>& out) const;
  double linear_predictor(std::span<const double> row, std::span<const double> coefficients) const;

  const PiecewiseLinearSeasonalConfig& config_;
  std::string_view series_id_;
  std::span<const ForecastRow> rows_;

  std::vector<double> elapsed_;
  std::vector<double> changepoints_;
  std::map<std::string, PiecewiseLinearRegressorStats> stats_;
  std::optional<PiecewiseDesign> design_;
  std::size_t n_ = 0;
  std::vector<detail::PiecewiseRowTarget> targets_;
  std::vector<double> trend_coefficients_;
  std::vector<double> unscaled_rows_;  // rows x columns, before the component scale
  std::vector<double> fit_rows_;       // scaled by the prefit's component scale (the same when additive)

  std::vector<double> penalty_;
  std::vector<double> a_;
  std::vector<double> b_;
  std::optional<detail::PiecewiseNormalSolver> solver_;
};

void SeriesFit::place_changepoints() {
  const ForecastTimestamp first = rows_.front().timestamp;
  const ForecastTimestamp last = rows_.back().timestamp;
  if (!config_.changepoint_timestamps.empty()) {
    changepoints_.reserve(config_.changepoint_timestamps.size());
    for (const ForecastTimestamp c : config_.changepoint_timestamps) {
      changepoints_.push_back(explicit_changepoint_elapsed_days(c, first, last, series_id_));
    }
    std::stable_sort(changepoints_.begin(), changepoints_.end());
  } else {
    changepoints_ = place_auto_changepoints(elapsed_, config_);
  }
}

void SeriesFit::trend_prefit() {
  const std::size_t c = changepoints_.size();
  const std::size_t p = c + 2;
  std::vector<double> a(detail::checked_product(p, p), 0.0);
  std::vector<double> b(p, 0.0);
  std::vector<double> x(p, 0.0);
  targets_.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (i % kRowsPerInterruptionPoint == 0) core::interruption_point();
    targets_.push_back(detail::piecewise_row_target(rows_[i], config_));
    x[0] = 1.0;
    if (config_.growth != PiecewiseLinearGrowth::Flat) {
      x[1] = elapsed_[i];
      for (std::size_t k = 0; k < c; ++k) x[2 + k] = std::max(elapsed_[i] - changepoints_[k], 0.0);
    }
    detail::accumulate_normal_row(a, b, x, 1.0, targets_.back().transformed);
  }
  const std::vector<double> penalty(p, config_.changepoint_l2_regularization);
  detail::finish_normal_matrix(a, p, penalty);
  trend_coefficients_.assign(p, 0.0);
  if (!solver_->solve(a, b, p, c, config_.changepoint_l1_regularization, design_->signs(),
                      design_->has_sign_constraint(), trend_coefficients_)) {
    throw_invalid_input("could not solve piecewise linear seasonal trend prefit normal equations");
  }
}

// Targets are read first when the prefit already did; otherwise each row's bounds and target come
// before its design row, as one pass meets them.
void SeriesFit::build_design(bool targets_known) {
  const std::size_t m = rows_.size();
  unscaled_rows_.assign(detail::checked_product(m, n_), 0.0);
  if (!targets_known) targets_.reserve(m);
  PiecewiseRowContext context;
  context.changepoints = changepoints_;
  context.config = &config_;
  context.regressor_stats = &stats_;
  for (std::size_t i = 0; i < m; ++i) {
    if (!targets_known) targets_.push_back(detail::piecewise_row_target(rows_[i], config_));
    context.training_covariates = &rows_[i].covariates;
    context.timestamp = rows_[i].timestamp;
    design_->fill_unscaled(std::span<double>(unscaled_rows_).subspan(i * n_, n_), context, elapsed_[i]);
  }
  if (config_.component_mode != Mode::Multiplicative) {
    // Every component scale is 1: the scaled rows are the rows, and no later scale changes them.
    fit_rows_ = std::move(unscaled_rows_);
    unscaled_rows_.clear();
    return;
  }
  fit_rows_ = unscaled_rows_;
  for (std::size_t i = 0; i < m; ++i) {
    const double scale =
        piecewise_component_scale(elapsed_[i], trend_coefficients_, changepoints_, config_, targets_[i].bounds);
    design_->apply_scale(std::span<double>(fit_rows_).subspan(i * n_, n_), scale);
  }
}

bool SeriesFit::pass(std::span<const double> weights, bool want_covariance, std::vector<double>& coefficients,
                     std::vector<double>& covariance) {
  std::fill(a_.begin(), a_.end(), 0.0);
  std::fill(b_.begin(), b_.end(), 0.0);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    // A row costs the square of the design's width: wide designs answer a stop request within rows.
    if (i % kRowsPerInterruptionPoint == 0) core::interruption_point();
    const double w = weights.empty() ? 1.0 : weights[i];
    if (!std::isfinite(w) || w < 0.0) throw_invalid_input("piecewise robust fit weights must be finite nonnegative values");
    if (!(w > 0.0)) continue;
    detail::accumulate_normal_row(a_, b_, fit_row(i), w, targets_[i].transformed);
  }
  detail::finish_normal_matrix(a_, n_, penalty_);
  coefficients.assign(n_, 0.0);
  if (!solver_->solve(a_, b_, n_, changepoints_.size(), config_.changepoint_l1_regularization, design_->signs(),
                      design_->has_sign_constraint(), coefficients)) {
    return false;
  }
  covariance.clear();
  if (want_covariance) {
    covariance.assign(n_ * n_, 0.0);
    if (!solver_->invert(a_, n_, covariance)) throw_invalid_input("could not invert piecewise linear covariance normal matrix");
  }
  return true;
}

double SeriesFit::linear_predictor(std::span<const double> row, std::span<const double> coefficients) const {
  double sum = 0.0;
  const std::size_t common = std::min(row.size(), coefficients.size());
  for (std::size_t j = 0; j < common; ++j) sum += row[j] * coefficients[j];
  return sum;
}

void SeriesFit::transformed_residuals(std::span<const double> coefficients, std::vector<double>& out) const {
  out.resize(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    out[i] = targets_[i].transformed - linear_predictor(fit_row(i), coefficients);
  }
}

// The largest |new - old| over the common positions (NaN differences ignored); none counts as
// converged.
bool converged(std::span<const double> before, std::span<const double> after) {
  const std::size_t common = std::min(before.size(), after.size());
  double change = 0.0;
  for (std::size_t j = 0; j < common; ++j) {
    const double difference = std::abs(after[j] - before[j]);
    if (difference > change) change = difference;
  }
  return change < 1e-8;
}

std::vector<std::vector<double>> covariance_rows(const std::vector<double>& flat, std::size_t n) {
  std::vector<std::vector<double>> rows;
  if (flat.empty()) return rows;
  rows.reserve(n);
  for (std::size_t r = 0; r < n; ++r) {
    rows.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(r * n), flat.begin() + static_cast<std::ptrdiff_t>((r + 1) * n));
  }
  return rows;
}

[[noreturn]] void overflowed(std::string_view series_id, const char* what) {
  throw_invalid_input("piecewise linear seasonal fit of series " + std::string(series_id) + " produced a non-finite " +
                      what);
}

bool every_finite(std::span<const double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

FittedPiecewiseLinearSeasonalSeries SeriesFit::run() {
  if (rows_.size() < 2) {
    throw_invalid_input("series " + std::string(series_id_) +
                        " requires at least two rows for piecewise linear seasonal forecasting");
  }
  const ForecastTimestamp first = rows_.front().timestamp;
  elapsed_.reserve(rows_.size());
  for (const ForecastRow& row : rows_) elapsed_.push_back(piecewise_elapsed_days(first, row.timestamp));
  place_changepoints();
  for (const std::string& name : config_.extra_regressors) stats_[name] = piecewise_regressor_stats(rows_, name, config_);
  // The design's columns come from the caller's settings (changepoints, Fourier orders, event
  // windows): its rows and its normal matrix are measured before either is built.
  const std::uint64_t columns = piecewise_feature_count(config_, changepoints_.size());
  detail::check_request_size("a piecewise design", {{rows_.size(), "rows"}, {columns, "columns"}}, sizeof(double));
  // The normal matrix and the solver's copy of it.
  detail::check_request_size("piecewise normal equations", {{columns, "columns"}, {columns, "columns"}},
                             2 * sizeof(double));
  design_.emplace(config_, changepoints_.size());
  n_ = design_->column_count();
  solver_.emplace(n_);

  const bool prefit = needs_trend_prefit(config_);
  if (prefit) trend_prefit();
  const bool uncertainty = uncertainty_wanted(config_);
  build_design(prefit);

  penalty_ = design_->penalty_vector();
  a_.assign(detail::checked_product(n_, n_), 0.0);
  b_.assign(n_, 0.0);
  std::vector<double> coefficients;
  std::vector<double> covariance;
  if (!pass({}, uncertainty && config_.fit_loss == PiecewiseLinearFitLoss::Squared, coefficients, covariance)) {
    throw_invalid_input("could not solve piecewise linear seasonal normal equations for series " + std::string(series_id_));
  }

  if (config_.fit_loss == PiecewiseLinearFitLoss::Huber && config_.irls_iterations > 0) {
    std::vector<double> residuals;
    std::vector<double> next;
    std::vector<double> next_covariance;
    for (std::uint64_t iteration = 1; iteration <= config_.irls_iterations; ++iteration) {
      core::interruption_point();
      transformed_residuals(coefficients, residuals);
      const std::vector<double> weights = core::huber_irls_weights(residuals, config_.huber_delta);
      if (!pass(weights, uncertainty && iteration == config_.irls_iterations, next, next_covariance)) {
        throw_invalid_input("could not solve robust piecewise linear seasonal normal equations for series " +
                            std::string(series_id_));
      }
      const bool done = converged(coefficients, next);
      coefficients.swap(next);
      covariance.swap(next_covariance);
      if (done) {
        if (uncertainty && covariance.empty()) {
          if (!pass(weights, true, coefficients, covariance)) {
            throw_invalid_input("could not solve robust piecewise linear covariance for series " + std::string(series_id_));
          }
        }
        break;
      }
    }
  }

  FittedPiecewiseLinearSeasonalSeries out;
  const std::size_t m = rows_.size();
  // The final coefficients also stand for the trend: in multiplicative mode the rows are rescaled.
  const bool rescale = config_.component_mode == Mode::Multiplicative;
  std::vector<double> row(rescale ? n_ : 0);
  double squares = 0.0;
  std::size_t finite = 0;
  out.residuals.reserve(m);
  for (std::size_t i = 0; i < m; ++i) {
    std::span<const double> x = fit_row(i);
    if (rescale) {
      std::copy_n(unscaled_rows_.begin() + static_cast<std::ptrdiff_t>(i * n_), n_, row.begin());
      design_->apply_scale(row, piecewise_component_scale(elapsed_[i], coefficients, changepoints_, config_,
                                                          targets_[i].bounds));
      x = row;
    }
    const double eta = linear_predictor(x, coefficients);
    const double transformed = targets_[i].transformed - eta;
    if (std::isfinite(transformed)) {
      squares += transformed * transformed;
      ++finite;
    }
    double fitted = eta;
    if (config_.growth == PiecewiseLinearGrowth::Logistic) {
      fitted = piecewise_logistic_transform(eta, *targets_[i].bounds.cap, targets_[i].bounds.floor);
    }
    out.residuals.push_back(rows_[i].target - fitted);
  }
  const bool scale_wanted = uncertainty || !config_.interval_levels.empty() || !config_.quantile_levels.empty() ||
                            config_.uncertainty_samples > 0;
  if (scale_wanted && finite > 0 && squares != 0.0) {
    out.transformed_residual_scale = std::sqrt(squares / static_cast<double>(finite));
  }

  if (!every_finite(coefficients)) overflowed(series_id_, "coefficient");
  if (!every_finite(covariance)) overflowed(series_id_, "coefficient covariance");
  if (!every_finite(out.residuals)) overflowed(series_id_, "residual");
  if (!std::isfinite(out.transformed_residual_scale)) overflowed(series_id_, "residual scale");

  out.start_timestamp = first;
  out.last_timestamp = rows_.back().timestamp;
  out.last_elapsed_days = elapsed_.back();
  out.trend_delta_scale = piecewise_trend_delta_scale(coefficients, changepoints_.size());
  out.coefficient_covariance = covariance_rows(covariance, n_);
  out.feature_count = n_;
  out.coefficients = std::move(coefficients);
  out.changepoints = std::move(changepoints_);
  out.regressor_stats = std::move(stats_);
  return out;
}

}  // namespace

FittedPiecewiseLinearSeasonalSeries fit_piecewise_linear_seasonal_series(const PiecewiseLinearSeasonalConfig& config,
                                                                         std::string_view series_id,
                                                                         std::span<const ForecastRow> rows) {
  return SeriesFit(config, series_id, rows).run();
}

}  // namespace vantrel::forecasting
