#include "vantrel/forecasting/local/algorithms/piecewise_components.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "forecasting/json_values.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/local/algorithms/piecewise_design.hpp"

namespace vantrel::forecasting {

namespace {

using detail::finite_number;

// The sum of the numbers among an object's entries (keys in order), skipping `excluded` keys.
double sum_of_numbers(const json::Object& object, std::span<const std::string_view> excluded = {}) {
  double sum = -0.0;
  for (const auto& [key, value] : object) {
    if (std::find(excluded.begin(), excluded.end(), key) != excluded.end()) continue;
    if (value.is_number()) sum += value.as_number();
  }
  return sum;
}

// The change since the previous history row; none for the first.
json::Value movement(std::size_t index, double value, double previous) {
  json::Value out;
  if (index > 0) out = finite_number(value - previous);
  return out;
}

json::Value decompose(std::span<const double> coefficients, std::span<const double> row, std::size_t changepoints,
                      const PiecewiseLinearSeasonalConfig& config, const std::vector<PiecewiseEventKey>& keys) {
  std::uint64_t n = 2 + changepoints + keys.size() + config.extra_regressors.size();
  n += 2 * (config.yearly_fourier_order + config.weekly_fourier_order + config.daily_fourier_order);
  for (const PiecewiseLinearSeasonality& s : config.custom_seasonalities) n += 2 * s.fourier_order;
  if (row.size() != n || coefficients.size() != n) {
    core::throw_invalid_input("piecewise seasonal component decomposition received mismatched feature dimensions");
  }
  const std::size_t count = row.size();
  const auto contribution = [&](std::size_t j) { return coefficients[j] * row[j]; };
  const auto range_sum = [&](std::size_t begin, std::size_t end) {
    double sum = -0.0;
    for (std::size_t j = begin; j < std::min(end, count); ++j) sum += contribution(j);
    return sum;
  };

  json::Object out;
  out["trend_linear"] = finite_number(range_sum(0, std::min(count, changepoints + 2)));
  out["changepoint_delta"] = finite_number(range_sum(2, 2 + std::min(count - 2, changepoints)));
  std::size_t column = changepoints + 2;
  const auto fourier = [&](const std::string& name, std::uint64_t order) {
    const std::size_t end = column + static_cast<std::size_t>(2 * order);
    out[name] = finite_number(range_sum(column, end));
    column = end;
  };
  fourier("yearly", config.yearly_fourier_order);
  fourier("weekly", config.weekly_fourier_order);
  fourier("daily", config.daily_fourier_order);
  for (const PiecewiseLinearSeasonality& s : config.custom_seasonalities) fourier(s.name, s.fourier_order);

  std::map<std::string, double> by_name;
  json::Object offsets;
  for (const PiecewiseEventKey& key : keys) {
    const double c = contribution(column++);
    auto [entry, inserted] = by_name.try_emplace(key.name, 0.0);
    entry->second += c;
    offsets[key.name + "[" + std::to_string(key.offset) + "]"] = finite_number(c);
  }
  json::Object events;
  for (const auto& [name, total] : by_name) events[name] = finite_number(total);
  json::Object regressors;
  for (const std::string& name : config.extra_regressors) regressors[name] = finite_number(contribution(column++));

  out["events"] = json::Value(std::move(events));
  out["event_window_offsets"] = json::Value(std::move(offsets));
  out["regressors"] = json::Value(std::move(regressors));

  static constexpr std::string_view kNotSeasonal[] = {"events", "regressors", "trend_linear", "changepoint_delta",
                                                      "event_window_offsets"};
  const double seasonal = sum_of_numbers(out, kNotSeasonal);
  const double event_total = sum_of_numbers(out["events"].as_object());
  const double regressor_total = sum_of_numbers(out["regressors"].as_object());
  out["seasonal_total"] = finite_number(seasonal);
  out["event_total"] = finite_number(event_total);
  out["regressor_total"] = finite_number(regressor_total);
  out["non_trend_total"] = finite_number(seasonal + event_total + regressor_total);
  return json::Value(std::move(out));
}

const char* component_scale_name(const PiecewiseLinearSeasonalConfig& config) {
  return config.growth == PiecewiseLinearGrowth::Logistic ? "logistic_linear_predictor" : "prediction";
}

// The keys every component record shares.
void common_keys(json::Object& record, std::string_view series_id, ForecastTimestamp timestamp, double lp,
                 double trend_linear, const PiecewiseLinearSeasonalConfig& config, json::Value components) {
  record["series_id"] = json::Value(series_id);
  record["timestamp"] = json::Value(format_forecast_timestamp(timestamp));
  record["linear_predictor"] = finite_number(lp);
  record["trend_linear"] = finite_number(trend_linear);
  record["component_scale"] = json::Value(component_scale_name(config));
  record["components"] = std::move(components);
}

// The record of a step the predictor has just computed.
json::Value future_record(const PiecewiseSeriesPredictor& predictor, const PiecewiseStepParts& parts,
                          ForecastTimestamp timestamp, std::uint64_t h) {
  const FittedPiecewiseLinearSeasonalSeries& series = predictor.series();
  json::Value components = decompose(series.coefficients, predictor.row(), series.changepoints.size(),
                                     predictor.config(), predictor.event_keys());
  const double k = parts.adjustment;
  const double adjustment = k * parts.trend - parts.trend;
  json::Object record;
  common_keys(record, predictor.series_id(), timestamp, parts.forecast.linear_predictor, parts.trend_linear,
              predictor.config(), std::move(components));
  record["horizon"] = json::Value(h);
  record["prediction"] = finite_number((parts.fitted + adjustment) + parts.shock);
  record["trend"] = finite_number(parts.trend);
  record["adjusted_trend"] = finite_number(k * parts.trend);
  record["trend_adjustment_multiplier"] = finite_number(k);
  record["trend_adjustment"] = finite_number(adjustment);
  record["residual_shock"] = finite_number(parts.shock);
  return json::Value(std::move(record));
}

}  // namespace

json::Value decompose_piecewise_components(std::span<const double> coefficients, std::span<const double> row,
                                           std::size_t changepoint_count, const PiecewiseLinearSeasonalConfig& config) {
  return decompose(coefficients, row, changepoint_count, config, piecewise_event_keys(config));
}

json::Value piecewise_future_component_record(PiecewiseSeriesPredictor& predictor, ForecastTimestamp timestamp,
                                              std::uint64_t h) {
  return future_record(predictor, predictor.step(timestamp, h), timestamp, h);
}

json::Value piecewise_future_component_record(const FittedPiecewiseLinearSeasonalSeries& series,
                                              std::string_view series_id, ForecastTimestamp timestamp,
                                              std::uint64_t h, double t, const PiecewiseLinearSeasonalConfig& config) {
  PiecewiseSeriesPredictor predictor(config, series_id, series);
  const PiecewiseCapFloor bounds = resolve_piecewise_cap_floor(series_id, nullptr, h, config);
  return future_record(predictor, predictor.step_with(timestamp, h, t, bounds), timestamp, h);
}

std::vector<json::Value> piecewise_history_component_records(
    const std::map<std::string, FittedPiecewiseLinearSeasonalSeries>& fitted,
    const PiecewiseLinearSeasonalConfig& config, std::string_view series_id, std::span<const ForecastRow> rows) {
  const auto found = fitted.find(std::string(series_id));
  if (found == fitted.end()) {
    core::throw_invalid_input("missing fitted piecewise linear seasonal state for series " + std::string(series_id));
  }
  const FittedPiecewiseLinearSeasonalSeries& series = found->second;
  const bool logistic = config.growth == PiecewiseLinearGrowth::Logistic;
  const PiecewiseDesign design(config, series.changepoints.size());
  const std::span<const double> trend_coefficients(
      series.coefficients.data(), std::min(series.coefficients.size(), series.changepoints.size() + 2));
  std::vector<double> row(design.column_count());
  std::vector<json::Value> records;
  records.reserve(rows.size());
  double previous_trend = 0.0;
  double previous_fitted = 0.0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const ForecastRow& history = rows[k];
    const double t = piecewise_elapsed_days(series.start_timestamp, history.timestamp);
    const PiecewiseCapFloor bounds = resolve_piecewise_cap_floor(std::nullopt, &history.covariates, std::nullopt, config);
    PiecewiseRowContext context;
    context.changepoints = series.changepoints;
    context.config = &config;
    context.series_id = series_id;
    context.training_covariates = &history.covariates;
    context.component_scale = piecewise_component_scale(t, trend_coefficients, series.changepoints, config, bounds);
    context.regressor_stats = &series.regressor_stats;
    context.timestamp = history.timestamp;
    design.fill(row, context, t);
    double lp = 0.0;
    const std::size_t common = std::min(row.size(), series.coefficients.size());
    for (std::size_t j = 0; j < common; ++j) lp += row[j] * series.coefficients[j];
    const double trend_linear = piecewise_trend_value(trend_coefficients, series.changepoints, config.growth, t);
    double trend = trend_linear;
    double fitted_value = lp;
    if (logistic) {
      trend = piecewise_logistic_transform(trend_linear, *bounds.cap, bounds.floor);
      fitted_value = piecewise_logistic_transform(lp, *bounds.cap, bounds.floor);
    }
    json::Value components =
        decompose(series.coefficients, row, series.changepoints.size(), config, design.event_keys());
    const double multiplier = 1.0;
    json::Object record;
    common_keys(record, series_id, history.timestamp, lp, trend_linear, config, std::move(components));
    record["index"] = json::Value(static_cast<std::uint64_t>(k));
    record["actual"] = finite_number(history.target);
    record["fitted"] = finite_number(fitted_value);
    record["residual"] = finite_number(history.target - fitted_value);
    record["trend"] = finite_number(trend);
    record["adjusted_trend"] = finite_number(multiplier * trend);
    record["trend_adjustment_multiplier"] = finite_number(multiplier);
    record["trend_adjustment"] = finite_number(multiplier * trend - trend);
    record["trend_movement"] = movement(k, trend, previous_trend);
    record["fitted_movement"] = movement(k, fitted_value, previous_fitted);
    records.emplace_back(std::move(record));
    previous_trend = trend;
    previous_fitted = fitted_value;
  }
  return records;
}

}  // namespace vantrel::forecasting
