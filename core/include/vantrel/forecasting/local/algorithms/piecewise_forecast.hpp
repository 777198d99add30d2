#pragma once

// Forecasts of one fitted piecewise linear seasonal series: the step forecast (point forecast with
// trend adjustment and residual shock, linear predictor, coefficient uncertainty), the seeded trend
// draws, and the three views built on them: predictions with intervals, posterior samples and
// quantiles. Every random number derives from (uncertainty_seed, series id, step, sample index), so
// the views are identical on every call and for any thread count. Failures are core::ModelError
// (invalid input).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/forecasting/frequency.hpp"
#include "vantrel/forecasting/local/algorithms/piecewise_design.hpp"
#include "vantrel/forecasting/local/configuration.hpp"
#include "vantrel/forecasting/local/fitted.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/timestamp.hpp"

namespace vantrel::forecasting {

inline constexpr std::string_view piecewise_model_name = "piecewise_linear_seasonal";

// Future timestamps of every series, by series id.
using PiecewiseTimestampsBySeries = std::map<std::string, std::vector<ForecastTimestamp>, std::less<>>;

struct PiecewiseStepForecast {
  double mean = 0.0;
  double linear_predictor = 0.0;
  double coefficient_std = 0.0;         // on the scale of the forecast
  double linear_coefficient_std = 0.0;  // on the scale of the linear predictor
};

// Everything one future step computes, shared by forecasts and component records.
struct PiecewiseStepParts {
  double t = 0.0;  // elapsed days of the step
  PiecewiseCapFloor bounds;
  double component_scale = 1.0;
  double fitted = 0.0;        // the linear predictor, through the logistic curve for logistic growth
  double trend_linear = 0.0;  // the trend on the scale of the linear predictor
  double trend = 0.0;         // the trend on the scale of the forecast
  double adjustment = 1.0;    // the trend adjustment multiplier K
  double shock = 0.0;         // the residual shock
  PiecewiseStepForecast forecast;
};

// 1 for linear and flat growth; (1 - s) (cap - floor) s, s = sigmoid(x), for logistic growth.
double piecewise_logistic_derivative(const PiecewiseCapFloor& bounds, PiecewiseLinearGrowth growth, double x);

// sqrt(sum r^2 / n) over the stored residuals; 0 when there are none.
double residual_rms(const FittedPiecewiseLinearSeasonalSeries& series);

// 64-bit FNV-1a of the id's bytes.
std::uint64_t piecewise_series_hash(std::string_view series_id);
// The SplitMix64 output mix of the state mapped to ((z >> 11) + 0.5) 2^-53: never 0 or 1.
double piecewise_uniform_draw(std::uint64_t state);

// uncertainty_samples draws Q(u_i) g w (Q the standard normal or the unit Laplace quantile), u_i
// from (hash, i, uncertainty_seed, h).
std::vector<double> draw_trend_uncertainty_samples(const PiecewiseLinearSeasonalConfig& config, std::uint64_t hash,
                                                   std::uint64_t h, double g, double w);

// The fitted series of one id, ready to forecast any number of steps: its design is built once and
// its rows reuse one buffer.
class PiecewiseSeriesPredictor {
 public:
  // The configuration and the record must outlive the predictor.
  PiecewiseSeriesPredictor(const PiecewiseLinearSeasonalConfig& config, std::string_view series_id,
                           const FittedPiecewiseLinearSeasonalSeries& series);

  // The common setup of a step: t from start_timestamp, the step's cap and floor (future values of
  // step h), then the step forecast. The step's design row stays in row() until the next step.
  const PiecewiseStepParts& step(ForecastTimestamp timestamp, std::uint64_t h);
  // The step forecast with given elapsed days and bounds.
  const PiecewiseStepParts& step_with(ForecastTimestamp timestamp, std::uint64_t h, double t,
                                      const PiecewiseCapFloor& bounds);
  std::span<const double> row() const noexcept { return row_; }

  // The trend draws of the last step on the scale of the linear predictor and on the scale of the
  // forecast; each left empty when the step draws none.
  void trend_draws(std::vector<double>& linear, std::vector<double>& prediction) const;

  const PiecewiseLinearSeasonalConfig& config() const noexcept { return config_; }
  const FittedPiecewiseLinearSeasonalSeries& series() const noexcept { return series_; }
  std::string_view series_id() const noexcept { return series_id_; }
  std::uint64_t hash() const noexcept { return hash_; }
  std::size_t trend_coefficient_count() const noexcept { return trend_count_; }
  const std::vector<PiecewiseEventKey>& event_keys() const noexcept { return design_.event_keys(); }

 private:
  const PiecewiseLinearSeasonalConfig& config_;
  std::string_view series_id_;
  const FittedPiecewiseLinearSeasonalSeries& series_;
  PiecewiseDesign design_;
  std::uint64_t hash_;
  std::size_t trend_count_;
  std::uint64_t step_h_ = 0;
  std::vector<double> row_;
  PiecewiseStepParts parts_;
};

// The step forecast of a series at a timestamp, step h and elapsed days t with the step's bounds.
PiecewiseStepForecast piecewise_step_forecast(const FittedPiecewiseLinearSeasonalSeries& series,
                                              std::string_view series_id, ForecastTimestamp timestamp,
                                              std::uint64_t h, double t, const PiecewiseCapFloor& bounds,
                                              const PiecewiseLinearSeasonalConfig& config);

// The forecast-scale trend draws of a step, or nothing.
std::optional<std::vector<double>> piecewise_trend_draws(const FittedPiecewiseLinearSeasonalSeries& series,
                                                         std::string_view series_id, ForecastTimestamp timestamp,
                                                         std::uint64_t h, double t,
                                                         const PiecewiseLinearSeasonalConfig& config);

// ---- predictions, samples, quantiles ----

// The linearly interpolated value at clamp(p, 0, 1) (n - 1) of draws sorted ascending (not empty).
double piecewise_draw_quantile(std::span<const double> sorted_draws, double p);

// The interval of level L around `centre` on the scale of the linear predictor, widened by the draw
// quantiles and z s, mapped through the logistic curve for logistic growth.
std::pair<double, double> logistic_interval_from_draws(std::span<const double> sorted_draws,
                                                       const PiecewiseCapFloor& bounds,
                                                       const PiecewiseLinearSeasonalConfig& config, double centre,
                                                       double standard_deviation, double level);

// The interval of one step and level from the sorted draw lists, the linear predictor and the
// combined scales s_p (forecast scale) and s_l (linear-predictor scale).
ForecastIntervalPrediction build_piecewise_interval(const ForecastPrediction& prediction,
                                                    std::span<const double> sorted_prediction_draws,
                                                    std::span<const double> sorted_linear_draws,
                                                    double linear_predictor, double s_p, double s_l,
                                                    const PiecewiseCapFloor& bounds,
                                                    const PiecewiseLinearSeasonalConfig& config, double level);

// The intervals of one step at the configured levels: "piecewise seasonal residual scale must be
// finite and nonnegative", "piecewise seasonal coefficient uncertainty scale must be finite and
// nonnegative". Sorts the draw list its growth reads.
std::vector<ForecastIntervalPrediction> piecewise_step_intervals(
    const ForecastPrediction& prediction, std::vector<double>& prediction_draws, std::vector<double>& linear_draws,
    double residual_scale, double coefficient_std, double transformed_scale, double linear_predictor,
    double linear_coefficient_std, const PiecewiseCapFloor& bounds, const PiecewiseLinearSeasonalConfig& config);

struct PiecewiseSeriesPredictions {
  std::vector<ForecastPrediction> predictions;  // one per timestamp, in list order
  std::vector<ForecastIntervalPrediction> intervals;  // per timestamp, the configured levels in order
};

// The predictions (and intervals, when levels are configured) of one series at its timestamps in
// the map: "missing prediction timestamps for series {}".
PiecewiseSeriesPredictions predict_piecewise_seasonal_series(
    std::string_view series_id, const FittedPiecewiseLinearSeasonalSeries& series,
    const PiecewiseLinearSeasonalConfig& config, const PiecewiseTimestampsBySeries& timestamps);

struct PiecewiseSampleRecord {
  std::string series_id;
  ForecastTimestamp timestamp;
  std::uint64_t horizon = 0;
  std::uint64_t sample = 0;
  double prediction = 0.0;
  double mean = 0.0;
  double residual_draw = 0.0;
  double coefficient_draw = 0.0;
  double trend_draw = 0.0;
};

struct PiecewiseQuantileRecord {
  std::string series_id;
  ForecastTimestamp timestamp;
  std::uint64_t horizon = 0;
  double quantile = 0.0;
  double prediction = 0.0;
  double mean = 0.0;
};

// The sample records of steps 1..horizon (stepped from the series' last_timestamp), step by step
// and, within a step, by sample index.
std::vector<PiecewiseSampleRecord> piecewise_series_sample_records(const PiecewiseLinearSeasonalConfig& config,
                                                                   std::string_view series_id,
                                                                   const FittedPiecewiseLinearSeasonalSeries& series,
                                                                   ForecastFrequency frequency, std::uint64_t horizon);

// The quantile records of steps 1..horizon at the given levels, step by step, levels in order.
std::vector<PiecewiseQuantileRecord> piecewise_series_quantile_records(
    const PiecewiseLinearSeasonalConfig& config, std::string_view series_id,
    const FittedPiecewiseLinearSeasonalSeries& series, ForecastFrequency frequency, std::uint64_t horizon,
    std::span<const double> levels);

}  // namespace vantrel::forecasting
