#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <tbb/task_arena.h>

#include "forecasting/local/algorithms/piecewise_draws.hpp"
#include "forecasting/reservation.hpp"
#include "vantrel/core/interrupt.hpp"
#include "vantrel/forecasting/local/algorithms/piecewise_forecast.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"
#include "vantrel/forecasting/local/ranking.hpp"

namespace vantrel::forecasting {

namespace {

double logistic_cap(const PiecewiseCapFloor& bounds) {
  // A validated logistic configuration always resolves a cap.
  if (!bounds.cap) throw std::logic_error("logistic piecewise forecast without a cap");
  return *bounds.cap;
}

}  // namespace

namespace detail {

constexpr std::size_t kDrawsPerInterruptionPoint = 1 << 16;

void check_trend_draw_room(const PiecewiseLinearSeasonalConfig& config) {
  if (config.uncertainty_samples == 0) return;
  const auto threads = static_cast<std::uint64_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  check_request_size("the trend draws", {{config.uncertainty_samples, "uncertainty samples"}, {2, "lists"},
                                         {threads, "threads"}}, sizeof(double));
}

void draw_trend_uncertainty_into(const PiecewiseLinearSeasonalConfig& config, std::uint64_t hash, std::uint64_t h,
                                 double g, double w, std::vector<double>& out) {
  constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
  constexpr std::uint64_t kSampleMix = 0xbf58476d1ce4e5b9ULL;
  const std::size_t count = static_cast<std::size_t>(config.uncertainty_samples);
  out.resize(count);
  const bool laplace = config.trend_uncertainty_policy == PiecewiseLinearTrendUncertaintyPolicy::Laplace;
  for (std::size_t i = 0; i < count; ++i) {
    // Millions of samples per step are a caller's choice; the list answers a stop request as it grows.
    if (i % kDrawsPerInterruptionPoint == 0) core::interruption_point();
    const std::uint64_t state =
        (hash ^ (static_cast<std::uint64_t>(i) * kSampleMix) ^ config.uncertainty_seed ^ (h * kGolden)) + kGolden;
    const double u = piecewise_uniform_draw(state);
    double quantile = 0.0;
    if (!laplace) {
      quantile = standard_normal_quantile(u);
    } else if (u < 0.5) {
      quantile = std::log(2.0 * u);
    } else {
      quantile = -std::log(2.0 * (1.0 - u));
    }
    out[i] = quantile * g * w;
  }
}

}  // namespace detail

double piecewise_logistic_derivative(const PiecewiseCapFloor& bounds, PiecewiseLinearGrowth growth, double x) {
  if (growth != PiecewiseLinearGrowth::Logistic) return 1.0;
  double s = 0.0;
  if (x >= 0.0) {
    s = 1.0 / (std::exp(-x) + 1.0);
  } else {
    const double e = std::exp(x);
    s = e / (e + 1.0);
  }
  return (1.0 - s) * ((logistic_cap(bounds) - bounds.floor) * s);
}

double residual_rms(const FittedPiecewiseLinearSeasonalSeries& series) {
  if (series.residuals.empty()) return 0.0;
  double squares = 0.0;
  for (const double r : series.residuals) squares += r * r;
  return std::sqrt(squares / static_cast<double>(series.residuals.size()));
}

std::uint64_t piecewise_series_hash(std::string_view series_id) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : series_id) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

double piecewise_uniform_draw(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z = z ^ (z >> 31);
  return (static_cast<double>(z >> 11) + 0.5) * 0x1p-53;
}

std::vector<double> draw_trend_uncertainty_samples(const PiecewiseLinearSeasonalConfig& config, std::uint64_t hash,
                                                   std::uint64_t h, double g, double w) {
  std::vector<double> out;
  detail::draw_trend_uncertainty_into(config, hash, h, g, w, out);
  return out;
}

PiecewiseSeriesPredictor::PiecewiseSeriesPredictor(const PiecewiseLinearSeasonalConfig& config,
                                                   std::string_view series_id,
                                                   const FittedPiecewiseLinearSeasonalSeries& series)
    : config_(config),
      series_id_(series_id),
      series_(series),
      design_(config, series.changepoints.size()),
      hash_(piecewise_series_hash(series_id)),
      trend_count_(std::min(series.coefficients.size(), series.changepoints.size() + 2)),
      row_(design_.column_count(), 0.0) {}

const PiecewiseStepParts& PiecewiseSeriesPredictor::step(ForecastTimestamp timestamp, std::uint64_t h) {
  const double t = piecewise_elapsed_days(series_.start_timestamp, timestamp);
  const PiecewiseCapFloor bounds = resolve_piecewise_cap_floor(series_id_, nullptr, h, config_);
  return step_with(timestamp, h, t, bounds);
}

const PiecewiseStepParts& PiecewiseSeriesPredictor::step_with(ForecastTimestamp timestamp, std::uint64_t h, double t,
                                                              const PiecewiseCapFloor& bounds) {
  const FittedPiecewiseLinearSeasonalSeries& s = series_;
  const std::span<const double> trend_coefficients(s.coefficients.data(), trend_count_);
  const bool logistic = config_.growth == PiecewiseLinearGrowth::Logistic;
  PiecewiseStepParts& p = parts_;
  p.t = t;
  p.bounds = bounds;
  step_h_ = h;
  p.component_scale = piecewise_component_scale(t, trend_coefficients, s.changepoints, config_, bounds);

  PiecewiseRowContext context;
  context.horizon_step = h;
  context.changepoints = s.changepoints;
  context.config = &config_;
  context.series_id = series_id_;
  context.component_scale = p.component_scale;
  context.regressor_stats = &s.regressor_stats;
  context.timestamp = timestamp;
  design_.fill(row_, context, t);

  double lp = 0.0;
  const std::size_t common = std::min(row_.size(), s.coefficients.size());
  for (std::size_t j = 0; j < common; ++j) lp += row_[j] * s.coefficients[j];
  p.fitted = logistic ? piecewise_logistic_transform(lp, logistic_cap(bounds), bounds.floor) : lp;
  p.trend_linear = piecewise_trend_value(trend_coefficients, s.changepoints, config_.growth, t);
  p.trend = logistic ? piecewise_logistic_transform(p.trend_linear, logistic_cap(bounds), bounds.floor) : p.trend_linear;

  p.adjustment = 1.0;
  bool adjusted = false;
  const auto by_series = config_.trend_adjustments_by_series.find(std::string(series_id_));
  if (by_series != config_.trend_adjustments_by_series.end()) {
    const auto entry = by_series->second.find(h);
    if (entry != by_series->second.end()) {
      p.adjustment = entry->second;
      adjusted = true;
    }
  }
  if (!adjusted) {
    const auto entry = config_.trend_adjustments.find(h);
    if (entry != config_.trend_adjustments.end()) p.adjustment = entry->second;
  }

  p.shock = 0.0;
  const std::uint64_t window = config_.residual_shock_window;
  if (window > 0 && config_.residual_shock_scale > 0.0 && !s.residuals.empty()) {
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(window, s.residuals.size()));
    const std::span<const double> last(s.residuals.data() + (s.residuals.size() - k), k);
    const bool positive = last.front() > 0.0;
    bool same_sign = true;
    double sum = 0.0;
    for (const double r : last) {
      same_sign = same_sign && std::isfinite(r) && r != 0.0 && (r > 0.0) == positive;
      sum += r;
    }
    if (same_sign) {
      const double mean = sum / static_cast<double>(k);
      p.shock = config_.residual_shock_scale * mean * smoothing_integer_power(config_.residual_shock_decay, h - 1);
    }
  }

  // Coefficient uncertainty through the quadratic form of the design row with the covariance.
  const std::size_t n = row_.size();
  const auto& covariance = s.coefficient_covariance;
  bool usable = config_.coefficient_uncertainty_scale > 0.0 && covariance.size() == n && s.transformed_residual_scale > 0.0;
  for (std::size_t i = 0; usable && i < n; ++i) usable = covariance[i].size() == n;
  double q = 0.0;
  if (usable) {
    for (std::size_t i = 0; i < n; ++i) {
      double inner = 0.0;
      const std::vector<double>& c_row = covariance[i];
      for (std::size_t j = 0; j < n; ++j) inner += c_row[j] * row_[j];
      q += row_[i] * inner;
    }
    q = std::max(q, 0.0);
  }
  double linear_std = 0.0;
  if (std::isfinite(q) && q > 0.0) {
    linear_std = std::sqrt(q) * config_.coefficient_uncertainty_scale * s.transformed_residual_scale;
  }
  const double derivative = logistic ? std::abs(piecewise_logistic_derivative(bounds, config_.growth, lp)) : 1.0;
  double coefficient_std = derivative * linear_std;
  if (!std::isfinite(linear_std)) linear_std = 0.0;
  if (!std::isfinite(coefficient_std)) coefficient_std = 0.0;

  p.forecast.mean = ((p.fitted + p.adjustment * p.trend) - p.trend) + p.shock;
  p.forecast.linear_predictor = lp;
  p.forecast.coefficient_std = coefficient_std;
  p.forecast.linear_coefficient_std = linear_std;
  return p;
}

void PiecewiseSeriesPredictor::trend_draws(std::vector<double>& linear, std::vector<double>& prediction) const {
  linear.clear();
  prediction.clear();
  const PiecewiseLinearSeasonalConfig& c = config_;
  if (c.uncertainty_samples == 0 || !(c.trend_uncertainty_scale > 0.0) || !(series_.trend_delta_scale > 0.0) ||
      c.growth == PiecewiseLinearGrowth::Flat) {
    return;
  }
  const double f = std::max(parts_.t - series_.last_elapsed_days, 0.0);
  if (!(f > 0.0)) return;
  const double g = std::sqrt(static_cast<double>(step_h_)) * c.trend_uncertainty_scale * series_.trend_delta_scale * f;
  if (!(g > 0.0 && std::isfinite(g))) return;
  detail::draw_trend_uncertainty_into(c, hash_, step_h_, g, 1.0, linear);
  const double w = std::abs(piecewise_logistic_derivative(parts_.bounds, c.growth, parts_.forecast.linear_predictor));
  if (w == 1.0) {
    prediction = linear;  // the same draws, each multiplied by 1
  } else if (w > 0.0 && std::isfinite(w)) {
    detail::draw_trend_uncertainty_into(c, hash_, step_h_, g, w, prediction);
  }
}

PiecewiseStepForecast piecewise_step_forecast(const FittedPiecewiseLinearSeasonalSeries& series,
                                              std::string_view series_id, ForecastTimestamp timestamp,
                                              std::uint64_t h, double t, const PiecewiseCapFloor& bounds,
                                              const PiecewiseLinearSeasonalConfig& config) {
  PiecewiseSeriesPredictor predictor(config, series_id, series);
  return predictor.step_with(timestamp, h, t, bounds).forecast;
}

std::optional<std::vector<double>> piecewise_trend_draws(const FittedPiecewiseLinearSeasonalSeries& series,
                                                         std::string_view series_id, ForecastTimestamp timestamp,
                                                         std::uint64_t h, double t,
                                                         const PiecewiseLinearSeasonalConfig& config) {
  // No draws: nothing is resolved, so nothing can fail.
  if (config.uncertainty_samples == 0 || !(config.trend_uncertainty_scale > 0.0) || !(series.trend_delta_scale > 0.0) ||
      config.growth == PiecewiseLinearGrowth::Flat || !(std::max(t - series.last_elapsed_days, 0.0) > 0.0)) {
    return std::nullopt;
  }
  PiecewiseSeriesPredictor predictor(config, series_id, series);
  predictor.step_with(timestamp, h, t, resolve_piecewise_cap_floor(series_id, nullptr, h, config));
  std::vector<double> linear;
  std::vector<double> prediction;
  predictor.trend_draws(linear, prediction);
  if (prediction.empty()) return std::nullopt;
  return prediction;
}

}  // namespace vantrel::forecasting
