// Forecast accuracy for Python: ForecastMetricSet and its scoring of a forecast against actual
// values, the competition scores (RMSSE, WRMSSE, the level aggregate, sMAPE/MASE/OWA), ordered
// non-negative weights and the frequency text.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/forecasting/frequency.hpp>
#include <vantrel/forecasting/metrics.hpp>
#include <vantrel/json/writer.hpp>

#include "forecasting/conversions.h"
#include "forecasting/forecasting.h"
#include "frame/frame.h"

namespace vantrel::py::forecasting {
namespace {

namespace engine = ::vantrel::forecasting;
using engine::ForecastMetricSet;

// ---- scoring a forecast ----

ForecastMetricSet score(const engine::ForecastResult& forecast, std::vector<ActualTuple> actuals,
                        std::optional<std::vector<ActualTuple>> training_actuals,
                        std::optional<std::uint64_t> mase_seasonality) {
  // Timestamps are read with the lock held, the actuals before the training actuals.
  std::vector<engine::ForecastActual> scored = parse_actual_tuples(std::move(actuals));
  std::vector<engine::ForecastActual> training;
  if (training_actuals) training = parse_actual_tuples(std::move(*training_actuals));
  return without_gil([&] {
    return engine::evaluate_forecast_metrics(forecast.predictions(), scored, training, mase_seasonality);
  });
}

std::vector<Arg> scoring_arguments() {
  return {arg("forecast"), arg("actuals"), arg("training_actuals") = none, arg("mase_seasonality") = none};
}

ForecastMetricSet evaluate(const engine::ForecastResult& forecast, std::vector<ActualTuple> actuals,
                           std::optional<std::vector<ActualTuple>> training_actuals,
                           std::optional<std::uint64_t> mase_seasonality) {
  return score(forecast, std::move(actuals), std::move(training_actuals), mase_seasonality);
}

ForecastMetricSet evaluate_metrics(const engine::ForecastResult& forecast, std::vector<ActualTuple> actuals,
                                   std::optional<std::vector<ActualTuple>> training_actuals,
                                   std::optional<std::uint64_t> mase_seasonality) {
  return score(forecast, std::move(actuals), std::move(training_actuals), mase_seasonality);
}

std::string metric_set_to_json(const ForecastMetricSet& metrics) {
  return engine::write_forecast_metric_set_json(metrics);
}

const Options<ForecastMetricSet>& metric_set_options() {
  using M = ForecastMetricSet;
  static const auto table =
      options<M>(option<&M::mae>("mae", 0.0), option<&M::rmse>("rmse", 0.0),
                 option<&M::normalized_rmse>("normalized_rmse", 0.0), option<&M::wape>("wape", 0.0),
                 option<&M::smape>("smape", 0.0), option<&M::bias>("bias", 0.0), option<&M::mase>("mase", none));
  return table;
}

const Class<ForecastMetricSet> metric_set_class = Class<ForecastMetricSet>("ForecastMetricSet")
                                                      .constructor(metric_set_options())
                                                      .option("mae")
                                                      .option("rmse")
                                                      .option("normalized_rmse")
                                                      .option("wape")
                                                      .option("smape")
                                                      .option("bias")
                                                      .option("mase")
                                                      .method<&metric_set_to_json>("to_json")
                                                      .static_method<&evaluate>("evaluate", scoring_arguments());

const Function<&evaluate_metrics> evaluate_metrics_function("forecast_evaluate_metrics", scoring_arguments());

// ---- competition scores ----

double rmsse_scale_value(std::vector<double> train, std::uint64_t seasonal_period) {
  return without_gil([&] { return engine::rmsse_scale(train, seasonal_period); });
}

const Function<&rmsse_scale_value> rmsse_scale_function("rmsse_scale_value",
                                                        {arg("train"), arg("seasonal_period") = 1});

using WrmsseTuple = Tuple<std::string, std::vector<double>, std::vector<double>, std::vector<double>, double>;

std::string wrmsse_value(std::vector<WrmsseTuple> series, std::uint64_t seasonal_period) {
  std::vector<engine::WrmsseSeries> input;
  input.reserve(series.size());
  for (WrmsseTuple& one : series) {
    auto& [series_id, training, actual, forecast, weight] = one.items;
    input.push_back(engine::WrmsseSeries{std::move(series_id), std::move(training), std::move(actual),
                                         std::move(forecast), weight});
  }
  return without_gil([&] {
    const engine::WrmsseResult result = engine::wrmsse(input, seasonal_period);
    std::string text;
    json::Writer writer(text);
    writer.begin_object();
    writer.key("series");
    writer.begin_array();
    for (const engine::WrmsseSeriesScore& row : result.series) {
      writer.begin_object();
      writer.key("contribution");
      writer.write_double(row.weighted_rmsse);
      writer.key("normalized_weight");
      writer.write_double(row.normalized_weight);
      writer.key("rmsse");
      writer.write_double(row.rmsse);
      writer.key("scale");
      writer.write_double(row.scale);
      writer.key("series_id");
      writer.write_string(row.series_id);
      writer.key("weight");
      writer.write_double(row.weight);
      writer.end_object();
    }
    writer.end_array();
    writer.key("wrmsse");
    writer.write_double(result.total);
    writer.end_object();
    return text;
  });
}

const Function<&wrmsse_value> wrmsse_function("wrmsse_value", {arg("series"), arg("seasonal_period") = 1});

std::string aggregate_equal_level_wrmsse_value(std::vector<Tuple<std::string, double>> level_scores) {
  std::vector<std::pair<std::string, double>> levels;
  levels.reserve(level_scores.size());
  for (auto& score : level_scores) levels.emplace_back(std::move(score.get<0>()), score.get<1>());
  return without_gil([&] {
    const engine::AggregateWrmsse result = engine::aggregate_equal_level_wrmsse(levels);
    std::string text;
    json::Writer writer(text);
    writer.begin_object();
    writer.key("levels");
    writer.begin_array();
    for (const engine::WrmsseLevelScore& row : result.levels) {
      writer.begin_object();
      writer.key("contribution");
      writer.write_double(row.weighted_wrmsse);
      writer.key("level");
      writer.write_string(row.level);
      writer.key("level_weight");
      writer.write_double(row.weight);
      writer.key("wrmsse");
      writer.write_double(row.wrmsse);
      writer.end_object();
    }
    writer.end_array();
    writer.key("wrmsse");
    writer.write_double(result.aggregate);
    writer.end_object();
    return text;
  });
}

const Function<&aggregate_equal_level_wrmsse_value> aggregate_wrmsse_function("aggregate_equal_level_wrmsse_value",
                                                                              {arg("level_scores")});

TextKeyed<double> ordered_nonnegative_weights_value(std::vector<std::string> ids,
                                                    std::vector<Tuple<std::string, double>> raw_weights) {
  std::vector<std::pair<std::string, double>> raw;
  raw.reserve(raw_weights.size());
  for (auto& weight : raw_weights) raw.emplace_back(std::move(weight.get<0>()), weight.get<1>());
  const std::vector<std::pair<std::string, double>> weights =
      without_gil([&] { return engine::ordered_nonnegative_weights(ids, raw); });
  // One entry per distinct id, in ascending byte order of the ids.
  TextKeyed<double> by_id;
  for (const auto& [id, weight] : weights) by_id.entries.insert_or_assign(id, weight);
  return by_id;
}

const Function<&ordered_nonnegative_weights_value> ordered_weights_function("ordered_nonnegative_weights_value",
                                                                            {arg("ids"), arg("raw_weights")});

std::string competition_forecast_metrics_value(std::vector<std::vector<double>> training_series,
                                               std::vector<double> actuals, std::vector<double> forecasts,
                                               std::uint64_t seasonality, std::optional<double> baseline_smape,
                                               std::optional<double> baseline_mase) {
  if (baseline_smape.has_value() != baseline_mase.has_value()) {
    throw value_error_from_literal("baseline_smape and baseline_mase must be provided together");
  }
  std::optional<std::pair<double, double>> baseline;
  if (baseline_smape) baseline.emplace(*baseline_smape, *baseline_mase);
  return without_gil([&] {
    return engine::write_competition_forecast_metrics_json(
        engine::competition_forecast_metrics(training_series, actuals, forecasts, seasonality, baseline));
  });
}

const Function<&competition_forecast_metrics_value> competition_metrics_function(
    "competition_forecast_metrics_value", {arg("training_series"), arg("actuals"), arg("forecasts"),
                                           arg("seasonality"), arg("baseline_smape") = none,
                                           arg("baseline_mase") = none});

std::string parse_frequency(std::string value) {
  return std::string(engine::forecast_frequency_name(engine::parse_forecast_frequency(value)));
}

const Function<&parse_frequency> parse_frequency_function("forecast_parse_frequency", {arg("value")});

}  // namespace

const ClassDef& forecast_metric_set = metric_set_class;
const FunctionDef& forecast_evaluate_metrics = evaluate_metrics_function;
const FunctionDef& rmsse_scale_value_function = rmsse_scale_function;
const FunctionDef& wrmsse_value_function = wrmsse_function;
const FunctionDef& aggregate_equal_level_wrmsse_value_function = aggregate_wrmsse_function;
const FunctionDef& ordered_nonnegative_weights_value_function = ordered_weights_function;
const FunctionDef& competition_forecast_metrics_value_function = competition_metrics_function;
const FunctionDef& forecast_parse_frequency = parse_frequency_function;

}  // namespace vantrel::py::forecasting
