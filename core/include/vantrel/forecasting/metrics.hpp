#pragma once

// Forecast accuracy: point forecasts scored against observed values (MAE, RMSE, normalised RMSE,
// WAPE, sMAPE on a 0-2 scale, bias and the pooled MASE), and the measures of forecasting
// competitions on plain lists (competition sMAPE and MASE, OWA, RMSSE, WRMSSE, the equal-weight
// level aggregate, ordered non-negative weights). Failures throw core::ModelError (invalid input).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/timestamp.hpp"

namespace vantrel::json {
class Writer;
}

namespace vantrel::forecasting {

struct ForecastMetricSet {
  double mae = 0.0;
  double rmse = 0.0;
  double normalized_rmse = 0.0;
  double wape = 0.0;
  double smape = 0.0;
  double bias = 0.0;
  std::optional<double> mase;

  friend bool operator==(const ForecastMetricSet&, const ForecastMetricSet&) = default;
};

// One observed value, matched to a prediction by (series id, timestamp, horizon), not by model.
struct ForecastActual {
  std::string series_id;
  ForecastTimestamp timestamp;
  std::uint64_t horizon = 0;
  double value = 0.0;

  friend bool operator==(const ForecastActual&, const ForecastActual&) = default;
};

// Every actual must match exactly one prediction and every prediction an actual. With a MASE
// seasonality m, mase = mae / the pooled mean absolute m-step difference of the training actuals
// (each series sorted by timestamp; series of m rows or fewer contribute nothing).
ForecastMetricSet evaluate_forecast_metrics(std::span<const ForecastPrediction> predictions,
                                            std::span<const ForecastActual> actuals,
                                            std::span<const ForecastActual> training_actuals,
                                            std::optional<std::uint64_t> mase_seasonality);

struct CompetitionForecastMetrics {
  double smape = 0.0;
  double mase = 0.0;
  // Present together, exactly when baseline metrics were given.
  std::optional<double> smape_ratio_to_baseline;
  std::optional<double> mase_ratio_to_baseline;
  std::optional<double> owa;

  friend bool operator==(const CompetitionForecastMetrics&, const CompetitionForecastMetrics&) = default;
};

// Baseline: (sMAPE, MASE) of the benchmark forecast.
CompetitionForecastMetrics competition_forecast_metrics(std::span<const std::vector<double>> training_series,
                                                        std::span<const double> actual,
                                                        std::span<const double> forecast, std::uint64_t seasonality,
                                                        std::optional<std::pair<double, double>> baseline);

// The pooled mean absolute seasonal difference over every series longer than the seasonality.
double m_competition_mase_scale(std::span<const std::vector<double>> training_series, std::uint64_t seasonality);

// The mean squared seasonal difference of one training history.
double rmsse_scale(std::span<const double> train, std::uint64_t seasonal_period);

struct WrmsseSeries {
  std::string series_id;
  std::vector<double> train;
  std::vector<double> actual;
  std::vector<double> forecast;
  double weight = 0.0;
};

struct WrmsseSeriesScore {
  std::string series_id;
  double weight = 0.0;
  double normalized_weight = 0.0;
  double scale = 0.0;
  double rmsse = 0.0;
  double weighted_rmsse = 0.0;

  friend bool operator==(const WrmsseSeriesScore&, const WrmsseSeriesScore&) = default;
};

struct WrmsseResult {
  std::vector<WrmsseSeriesScore> series;  // input order
  double total = 0.0;
};

WrmsseResult wrmsse(std::span<const WrmsseSeries> series, std::uint64_t seasonal_period);

struct WrmsseLevelScore {
  std::string level;
  double wrmsse = 0.0;
  double weight = 0.0;
  double weighted_wrmsse = 0.0;

  friend bool operator==(const WrmsseLevelScore&, const WrmsseLevelScore&) = default;
};

struct AggregateWrmsse {
  std::vector<WrmsseLevelScore> levels;  // input order
  double aggregate = 0.0;
};

// Every level weighted 1 / number of levels.
AggregateWrmsse aggregate_equal_level_wrmsse(std::span<const std::pair<std::string, double>> level_scores);

// The weights of `ids` in their order: max(raw, 0) (0 for an id without one; of a repeated id the
// last raw weight), or 1.0 for every id when those sum to 0 or less. Not normalised.
std::vector<std::pair<std::string, double>> ordered_nonnegative_weights(
    std::span<const std::string> ids, std::span<const std::pair<std::string, double>> raw_weights);

// Compact objects with every key, absent values and non-finite numbers as null.
void write_forecast_metric_set(const ForecastMetricSet& metrics, json::Writer& writer);
std::string write_forecast_metric_set_json(const ForecastMetricSet& metrics);
std::string write_competition_forecast_metrics_json(const CompetitionForecastMetrics& metrics);

}  // namespace vantrel::forecasting
