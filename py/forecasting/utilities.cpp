// utility_series_forecast and utility_intermittent_demand_forecast: a plain list of values forecast
// in one call, without a ForecastFrame or a forecaster object.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/core/error.hpp>
#include <vantrel/forecasting/frequency.hpp>
#include <vantrel/forecasting/global.hpp>
#include <vantrel/forecasting/intermittent/methods.hpp>
#include <vantrel/forecasting/local/forecasters/arima_forecasters.hpp>
#include <vantrel/forecasting/local/forecasters/baseline_forecasters.hpp>
#include <vantrel/forecasting/local/forecasters/ets_forecasters.hpp>
#include <vantrel/forecasting/local/forecasters/kalman_forecasters.hpp>
#include <vantrel/forecasting/local/forecasters/theta_forecasters.hpp>
#include <vantrel/forecasting/timestamp.hpp>
#include <vantrel/json/json.hpp>

#include "forecasting/horizon_bound.h"
#include "forecasting/local_frame.h"
#include "forecasting/utilities.h"
#include "frame/frame.h"

namespace vantrel::py::forecasting {

namespace engine = ::vantrel::forecasting;

namespace {

// ---- the series frame ----

// The value at position i sits i frequency steps after `start`, in the one series "__single__".
std::vector<engine::ForecastRow> values_to_single_series_rows(const std::vector<double>& values,
                                                             engine::ForecastTimestamp start,
                                                             engine::ForecastFrequency frequency) {
  std::vector<engine::ForecastRow> rows;
  rows.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    rows.push_back(engine::single_series_row(values[i], engine::advance_timestamp_by_frequency(start, frequency, i)));
  }
  return rows;
}

// ---- parameters read from params_json ----

class Parameters {
 public:
  explicit Parameters(json::Value document) : document_(std::move(document)) {}

  // Absent when the document is no object, the key is missing or its value is null.
  const json::Value* find(std::string_view key) const {
    if (!document_.is_object()) return nullptr;
    const json::Value* value = document_.find(key);
    if (value == nullptr || value->is_null()) return nullptr;
    return value;
  }

  std::optional<double> number(std::string_view key) const {
    const json::Value* value = find(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_number()) refuse(key, "must be numeric");
    return value->as_number();
  }
  double number(std::string_view key, double fallback) const { return number(key).value_or(fallback); }

  // A JSON integer written without fraction or exponent, not negative.
  std::optional<std::uint64_t> count(std::string_view key) const {
    const json::Value* value = find(key);
    if (value == nullptr) return std::nullopt;
    if (value->kind() != json::Value::Kind::Unsigned) refuse(key, "must be a nonnegative integer");
    return value->as_unsigned();
  }
  std::uint64_t count(std::string_view key, std::uint64_t fallback) const { return count(key).value_or(fallback); }

  std::vector<double> numbers(std::string_view key, std::vector<double> fallback) const {
    const json::Value* value = find(key);
    if (value == nullptr) return fallback;
    if (!value->is_array()) refuse(key, "must be a numeric array");
    return json_array_to_floats(value->as_array(), key);
  }

 private:
  // Every item a JSON number (integers to the nearest double); an empty array gives no values.
  static std::vector<double> json_array_to_floats(const json::Array& items, std::string_view key) {
    std::vector<double> out;
    out.reserve(items.size());
    for (const json::Value& item : items) {
      if (!item.is_number()) refuse(key, "must contain only numbers");
      out.push_back(item.as_number());
    }
    return out;
  }

  [[noreturn]] static void refuse(std::string_view key, const char* what) {
    core::throw_invalid_input("parameter " + std::string(key) + " " + what);
  }

  json::Value document_;
};

engine::KalmanVarianceGrids kalman_grids(const Parameters& p, bool with_trend) {
  const engine::KalmanVarianceGrids defaults = engine::default_kalman_variance_grids();
  engine::KalmanVarianceGrids grids;
  grids.level_process_variance = p.numbers("level_process_variance_grid", defaults.level_process_variance);
  if (with_trend) grids.trend_process_variance = p.numbers("trend_process_variance_grid", defaults.trend_process_variance);
  grids.observation_variance = p.numbers("observation_variance_grid", defaults.observation_variance);
  return grids;
}

// The forecaster a name stands for, built from its parameters (read in the order listed).
engine::ForecastingModelPtr series_forecaster(const std::string& name, const Parameters& p) {
  if (name == "naive") return std::make_unique<engine::NaiveForecaster>();
  if (name == "seasonal_naive" || name == "seasonal-naive") {
    return std::make_unique<engine::SeasonalNaiveForecaster>(p.count("season_length", 1));
  }
  if (name == "ets") {
    const double alpha = p.number("alpha", 0.5);
    const double beta = p.number("beta", 0.1);
    const std::optional<double> gamma = p.number("gamma");
    const std::optional<std::uint64_t> season_length = p.count("season_length");
    return std::make_unique<engine::ETSForecaster>(alpha, beta, gamma, season_length);
  }
  if (name == "theta") {
    const double theta = p.number("theta", 2.0);
    const double alpha = p.number("alpha", 0.5);
    return std::make_unique<engine::ThetaForecaster>(std::nullopt, theta, alpha);
  }
  if (name == "optimized_theta" || name == "optimized-theta") {
    std::vector<double> theta_grid = p.numbers("theta_grid", {1.0, 2.0});
    std::vector<double> alpha_grid = p.numbers("alpha_grid", {0.2, 0.5, 0.8});
    return std::make_unique<engine::OptimizedThetaForecaster>(std::move(theta_grid), std::move(alpha_grid),
                                                              std::nullopt);
  }
  if (name == "arima") {
    const std::uint64_t order_p = p.count("p", 1);
    const std::uint64_t order_d = p.count("d", 0);
    const std::uint64_t order_q = p.count("q", 0);
    return std::make_unique<engine::ArimaForecaster>(order_p, order_d, order_q);
  }
  if (name == "auto_arima" || name == "auto-arima") {
    const std::uint64_t max_p = p.count("max_p", 3);
    const std::uint64_t max_d = p.count("max_d", 1);
    const std::uint64_t max_q = p.count("max_q", 2);
    return std::make_unique<engine::AutoARIMAForecaster>(max_p, max_d, max_q);
  }
  if (name == "kalman" || name == "local_linear_trend_kalman" || name == "local-linear-trend-kalman") {
    engine::KalmanVariances variances;
    variances.level_process_variance = p.number("level_process_variance", 0.05);
    variances.trend_process_variance = p.number("trend_process_variance", 0.005);
    variances.observation_variance = p.number("observation_variance", 1.0);
    return std::make_unique<engine::KalmanForecaster>(variances);
  }
  if (name == "local_level_kalman" || name == "local-level-kalman") {
    engine::LocalLevelKalmanVariances variances;
    variances.level_process_variance = p.number("level_process_variance", 0.05);
    variances.observation_variance = p.number("observation_variance", 1.0);
    return std::make_unique<engine::LocalLevelKalmanForecaster>(variances);
  }
  if (name == "auto_kalman" || name == "self_tuning_kalman" || name == "self-tuning-kalman") {
    engine::KalmanVarianceGrids grids = kalman_grids(p, true);
    const std::optional<std::uint64_t> window = p.count("validation_window");
    return std::make_unique<engine::AutoKalmanForecaster>(std::move(grids), window);
  }
  if (name == "auto_local_level_kalman" || name == "auto-local-level-kalman") {
    engine::KalmanVarianceGrids grids = kalman_grids(p, false);
    const std::optional<std::uint64_t> window = p.count("validation_window");
    return std::make_unique<engine::AutoLocalLevelKalmanForecaster>(std::move(grids.level_process_variance),
                                                                    std::move(grids.observation_variance), window);
  }
  core::throw_invalid_input("unknown utility series forecast model " + name);
}

std::vector<double> series_forecast(std::string model, std::vector<double> values, std::uint64_t horizon,
                                    std::optional<std::string> params_json) {
  json::Value document = json::Object{};
  if (params_json) {
    try {
      document = json::parse(*params_json);
    } catch (const json::JsonError& error) {
      throw value_error_from_string(std::string("params_json must be valid JSON: ") + error.what());
    }
  }
  const Parameters parameters(std::move(document));
  const engine::ForecastFrequency daily = engine::ForecastFrequency::Daily;
  const engine::ForecastFrame frame =
      engine::forecast_frame_new(values_to_single_series_rows(values, engine::parse_forecast_timestamp("1970-01-01"), daily),
                                 daily, engine::ForecastFrameMetadata{});
  const engine::ForecastingModelPtr forecaster = series_forecaster(model, parameters);
  const engine::ForecastResult result = fit_then_predict(*forecaster, frame, horizon);
  std::vector<double> means;
  means.reserve(result.predictions().size());
  for (const engine::ForecastPrediction& prediction : result.predictions()) means.push_back(prediction.mean);
  return means;
}

std::vector<double> intermittent_demand_forecast(std::vector<double> values, std::uint64_t horizon, std::string method,
                                                 double alpha, double beta) {
  std::uint8_t code = 0;
  if (method == "croston") {
    code = 0;
  } else if (method == "sba") {
    code = 1;
  } else if (method == "tsb") {
    code = 2;
  } else {
    throw value_error_from_string("unsupported intermittent demand method " + method);
  }
  // A zero horizon is the engine's first refusal; beyond the largest one nothing is allocated.
  check_horizon_bound(horizon);
  return without_gil([&] { return engine::intermittent_demand_forecast(values, horizon, code, alpha, beta); });
}

const Function<&series_forecast> series_forecast_function(
    "utility_series_forecast", {arg("model"), arg("values"), arg("horizon"), arg("params_json") = none});
const Function<&intermittent_demand_forecast> intermittent_function(
    "utility_intermittent_demand_forecast",
    {arg("values"), arg("horizon"), arg("method") = "croston", arg("alpha") = 0.1, arg("beta") = 0.1});

}  // namespace

const FunctionDef& utility_series_forecast = series_forecast_function;
const FunctionDef& utility_intermittent_demand_forecast = intermittent_function;

}  // namespace vantrel::py::forecasting
