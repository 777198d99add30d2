#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "forecasting/local/algorithms/piecewise_draws.hpp"
#include "forecasting/reservation.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/interrupt.hpp"
#include "vantrel/forecasting/local/algorithms/piecewise_forecast.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

bool is_logistic(const PiecewiseLinearSeasonalConfig& config) {
  return config.growth == PiecewiseLinearGrowth::Logistic;
}

double cap_of(const PiecewiseCapFloor& bounds) {
  if (!bounds.cap) throw std::logic_error("logistic piecewise forecast without a cap");
  return *bounds.cap;
}

// A logistic value kept strictly inside (floor, cap); NaN becomes floor + epsilon.
double inside_bounds(double value, const PiecewiseCapFloor& bounds) {
  const double cap = cap_of(bounds);
  const double epsilon = std::max(std::abs(cap - bounds.floor) * 1e-12, 0x1p-52);
  return std::fmin(std::fmax(value, bounds.floor + epsilon), cap - epsilon);
}

// The residual scale on the scale of the linear predictor.
double transformed_scale(const FittedPiecewiseLinearSeasonalSeries& series, double residual_scale) {
  return series.transformed_residual_scale > 0.0 ? series.transformed_residual_scale : residual_scale;
}

}  // namespace

double piecewise_draw_quantile(std::span<const double> sorted_draws, double p) {
  const double x = std::clamp(p, 0.0, 1.0) * static_cast<double>(sorted_draws.size() - 1);
  const std::size_t a = static_cast<std::size_t>(std::floor(x));
  const std::size_t b = static_cast<std::size_t>(std::ceil(x));
  if (a == b) return sorted_draws[a];
  const double fraction = x - static_cast<double>(a);
  return fraction * sorted_draws[b] + (1.0 - fraction) * sorted_draws[a];
}

std::pair<double, double> logistic_interval_from_draws(std::span<const double> sorted_draws,
                                                       const PiecewiseCapFloor& bounds,
                                                       const PiecewiseLinearSeasonalConfig& config, double centre,
                                                       double standard_deviation, double level) {
  const double z = standard_normal_quantile((1.0 + level) * 0.5);
  double low_centre = centre;
  double high_centre = centre;
  if (!sorted_draws.empty()) {
    low_centre = centre + piecewise_draw_quantile(sorted_draws, std::clamp((1.0 - level) * 0.5, 0.0, 1.0));
    high_centre = centre + piecewise_draw_quantile(sorted_draws, std::clamp(1.0 - (1.0 - level) * 0.5, 0.0, 1.0));
  }
  double lower = low_centre - standard_deviation * z;
  double upper = standard_deviation * z + high_centre;
  if (is_logistic(config)) {
    lower = piecewise_logistic_transform(lower, cap_of(bounds), bounds.floor);
    upper = piecewise_logistic_transform(upper, cap_of(bounds), bounds.floor);
  }
  return {lower, upper};
}

ForecastIntervalPrediction build_piecewise_interval(const ForecastPrediction& prediction,
                                                    std::span<const double> sorted_prediction_draws,
                                                    std::span<const double> sorted_linear_draws,
                                                    double linear_predictor, double s_p, double s_l,
                                                    const PiecewiseCapFloor& bounds,
                                                    const PiecewiseLinearSeasonalConfig& config, double level) {
  const double z = standard_normal_quantile((level + 1.0) * 0.5);
  const double mean = prediction.mean;
  double lower = 0.0;
  double upper = 0.0;
  if (is_logistic(config)) {
    const auto [low, high] =
        logistic_interval_from_draws(sorted_linear_draws, bounds, config, linear_predictor, s_l, level);
    lower = std::fmax(low, bounds.floor);
    upper = std::fmin(high, cap_of(bounds));
  } else if (!sorted_prediction_draws.empty()) {
    const double low_p = std::clamp((1.0 - level) * 0.5, 0.0, 1.0);
    const double high_p = std::clamp(1.0 - low_p, 0.0, 1.0);
    lower = (piecewise_draw_quantile(sorted_prediction_draws, low_p) + mean) - z * s_p;
    upper = z * s_p + (mean + piecewise_draw_quantile(sorted_prediction_draws, high_p));
  } else {
    lower = mean - z * s_p;
    upper = z * s_p + mean;
  }
  return ForecastIntervalPrediction{prediction.series_id, prediction.timestamp, prediction.horizon, prediction.model,
                                    level, lower, upper};
}

std::vector<ForecastIntervalPrediction> piecewise_step_intervals(
    const ForecastPrediction& prediction, std::vector<double>& prediction_draws, std::vector<double>& linear_draws,
    double residual_scale, double coefficient_std, double transformed_scale, double linear_predictor,
    double linear_coefficient_std, const PiecewiseCapFloor& bounds, const PiecewiseLinearSeasonalConfig& config) {
  std::vector<ForecastIntervalPrediction> out;
  if (config.interval_levels.empty()) return out;
  if (!std::isfinite(residual_scale) || residual_scale < 0.0) {
    throw_invalid_input("piecewise seasonal residual scale must be finite and nonnegative");
  }
  if (!std::isfinite(coefficient_std) || coefficient_std < 0.0) {
    throw_invalid_input("piecewise seasonal coefficient uncertainty scale must be finite and nonnegative");
  }
  const double s_p = std::sqrt(coefficient_std * coefficient_std + residual_scale * residual_scale);
  const double s_l =
      std::sqrt(linear_coefficient_std * linear_coefficient_std + transformed_scale * transformed_scale);
  // Logistic bounds read the linear-scale draws, the others the forecast-scale ones.
  detail::sort_draws(is_logistic(config) ? linear_draws : prediction_draws);
  out.reserve(config.interval_levels.size());
  for (const double level : config.interval_levels) {
    out.push_back(build_piecewise_interval(prediction, prediction_draws, linear_draws, linear_predictor, s_p, s_l,
                                           bounds, config, level));
  }
  return out;
}

PiecewiseSeriesPredictions predict_piecewise_seasonal_series(
    std::string_view series_id, const FittedPiecewiseLinearSeasonalSeries& series,
    const PiecewiseLinearSeasonalConfig& config, const PiecewiseTimestampsBySeries& timestamps) {
  const bool with_intervals = !config.interval_levels.empty();
  const double v = with_intervals ? residual_rms(series) : 0.0;
  const auto found = timestamps.find(series_id);
  if (found == timestamps.end()) throw_invalid_input("missing prediction timestamps for series " + std::string(series_id));
  const std::vector<ForecastTimestamp>& steps = found->second;

  PiecewiseSeriesPredictions out;
  detail::reserve_or_bad_alloc(out.predictions, steps.size());
  if (with_intervals) detail::reserve_or_bad_alloc(out.intervals, detail::checked_product(steps.size(), config.interval_levels.size()));
  PiecewiseSeriesPredictor predictor(config, series_id, series);
  std::vector<double> linear_draws;
  std::vector<double> prediction_draws;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    core::interruption_point();
    const std::uint64_t h = k + 1;
    const PiecewiseStepParts& parts = predictor.step(steps[k], h);
    out.predictions.push_back(
        ForecastPrediction{std::string(series_id), steps[k], h, std::string(piecewise_model_name), parts.forecast.mean});
    if (!with_intervals) continue;
    predictor.trend_draws(linear_draws, prediction_draws);
    std::vector<ForecastIntervalPrediction> intervals = piecewise_step_intervals(
        out.predictions.back(), prediction_draws, linear_draws, v, parts.forecast.coefficient_std,
        transformed_scale(series, v), parts.forecast.linear_predictor, parts.forecast.linear_coefficient_std,
        parts.bounds, config);
    for (ForecastIntervalPrediction& interval : intervals) out.intervals.push_back(std::move(interval));
  }
  return out;
}

std::vector<PiecewiseSampleRecord> piecewise_series_sample_records(const PiecewiseLinearSeasonalConfig& config,
                                                                   std::string_view series_id,
                                                                   const FittedPiecewiseLinearSeasonalSeries& series,
                                                                   ForecastFrequency frequency, std::uint64_t horizon) {
  constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
  constexpr std::uint64_t kSampleMix = 0xbf58476d1ce4e5b9ULL;
  std::vector<PiecewiseSampleRecord> out;
  const std::size_t samples = static_cast<std::size_t>(config.uncertainty_samples);
  detail::reserve_or_bad_alloc(out, detail::checked_product(forecast_row_count(1, horizon), samples));
  const double v = residual_rms(series);
  const bool logistic = is_logistic(config);
  PiecewiseSeriesPredictor predictor(config, series_id, series);
  std::vector<double> linear_draws;
  std::vector<double> prediction_draws;
  for (std::uint64_t h = 1; h <= horizon; ++h) {
    core::interruption_point();
    const ForecastTimestamp timestamp = advance_timestamp_by_frequency(series.last_timestamp, frequency, h);
    const PiecewiseStepParts& parts = predictor.step(timestamp, h);
    predictor.trend_draws(linear_draws, prediction_draws);
    const PiecewiseStepForecast& f = parts.forecast;
    for (std::size_t i = 0; i < samples; ++i) {
      const double d_p = i < prediction_draws.size() ? prediction_draws[i] : 0.0;
      const double d_l = i < linear_draws.size() ? linear_draws[i] : 0.0;
      const std::uint64_t hash =
          predictor.hash() ^ (h * kGolden) ^ (static_cast<std::uint64_t>(i) * kSampleMix) ^ config.uncertainty_seed;
      const double z1 = standard_normal_quantile(piecewise_uniform_draw((hash ^ 0x8f6b3c2d19e0a457ULL) + kGolden));
      const double z2 = standard_normal_quantile(piecewise_uniform_draw((hash ^ 0x4d312f9ab875c913ULL) + kGolden));
      PiecewiseSampleRecord record;
      record.series_id = std::string(series_id);
      record.timestamp = timestamp;
      record.horizon = h;
      record.sample = i;
      record.mean = f.mean;
      record.residual_draw = v * z1;
      record.coefficient_draw = f.coefficient_std * z2;
      record.trend_draw = d_p;
      if (logistic) {
        const double value = d_l + (f.linear_coefficient_std * z2 +
                                    (f.linear_predictor + z1 * series.transformed_residual_scale));
        record.prediction =
            inside_bounds(piecewise_logistic_transform(value, cap_of(parts.bounds), parts.bounds.floor), parts.bounds);
      } else {
        record.prediction = ((f.mean + record.residual_draw) + record.coefficient_draw) + record.trend_draw;
      }
      out.push_back(std::move(record));
    }
  }
  return out;
}

std::vector<PiecewiseQuantileRecord> piecewise_series_quantile_records(
    const PiecewiseLinearSeasonalConfig& config, std::string_view series_id,
    const FittedPiecewiseLinearSeasonalSeries& series, ForecastFrequency frequency, std::uint64_t horizon,
    std::span<const double> levels) {
  std::vector<PiecewiseQuantileRecord> out;
  detail::reserve_or_bad_alloc(out, detail::checked_product(forecast_row_count(1, horizon), levels.size()));
  const double v = residual_rms(series);
  const double sigma = transformed_scale(series, v);
  const bool logistic = is_logistic(config);
  PiecewiseSeriesPredictor predictor(config, series_id, series);
  std::vector<double> linear_draws;
  std::vector<double> prediction_draws;
  for (std::uint64_t h = 1; h <= horizon; ++h) {
    core::interruption_point();
    const ForecastTimestamp timestamp = advance_timestamp_by_frequency(series.last_timestamp, frequency, h);
    const PiecewiseStepParts& parts = predictor.step(timestamp, h);
    const PiecewiseStepForecast& f = parts.forecast;
    predictor.trend_draws(linear_draws, prediction_draws);
    const double s_p = std::sqrt(f.coefficient_std * f.coefficient_std + v * v);
    const double s_l = std::sqrt(f.linear_coefficient_std * f.linear_coefficient_std + sigma * sigma);
    detail::sort_draws(logistic ? linear_draws : prediction_draws);
    for (const double q : levels) {
      const double z = standard_normal_quantile(q);
      double value = 0.0;
      if (logistic) {
        double x = f.linear_predictor;
        if (!linear_draws.empty()) x = x + piecewise_draw_quantile(linear_draws, q);
        x = x + z * s_l;
        value = inside_bounds(piecewise_logistic_transform(x, cap_of(parts.bounds), parts.bounds.floor), parts.bounds);
      } else {
        const double centre = prediction_draws.empty() ? f.mean : f.mean + piecewise_draw_quantile(prediction_draws, q);
        value = centre + z * s_p;
      }
      out.push_back(PiecewiseQuantileRecord{std::string(series_id), timestamp, h, q, value, f.mean});
    }
  }
  return out;
}

}  // namespace vantrel::forecasting
