#include "forecasting/conversions.h"

#include <vantrel/forecasting/timestamp.hpp>
#include <vantrel/json/writer.hpp>

#include "frame/errors.h"

namespace vantrel::py::forecasting {

namespace engine = ::vantrel::forecasting;

namespace detail {

void check_tuple_length(PyObject* object, std::size_t expected) { py::tuple_items(object, expected); }

std::string load_dict_key(PyObject* key) { return Converter<std::string>::load(key); }

}  // namespace detail

std::string format_timestamp_iso(engine::ForecastTimestamp timestamp) {
  return engine::format_forecast_timestamp(timestamp);
}

std::vector<FrameRowOut> frame_row_tuples(std::span<const engine::ForecastRow> rows) {
  std::vector<FrameRowOut> tuples;
  tuples.reserve(rows.size());
  for (const engine::ForecastRow& row : rows) {
    tuples.emplace_back(row.series_id, format_timestamp_iso(row.timestamp), row.target);
  }
  return tuples;
}

std::vector<PredictionOut> prediction_tuples(std::span<const engine::ForecastPrediction> predictions) {
  std::vector<PredictionOut> tuples;
  tuples.reserve(predictions.size());
  for (const engine::ForecastPrediction& p : predictions) {
    tuples.emplace_back(p.series_id, format_timestamp_iso(p.timestamp), p.horizon, p.model, p.mean);
  }
  return tuples;
}

std::vector<engine::ForecastPrediction> parse_prediction_tuples(std::vector<PredictionTuple> tuples) {
  std::vector<engine::ForecastPrediction> predictions;
  predictions.reserve(tuples.size());
  for (PredictionTuple& tuple : tuples) {
    auto& [series_id, timestamp, horizon, model, mean] = tuple.items;
    predictions.push_back(engine::ForecastPrediction{std::move(series_id), engine::parse_forecast_timestamp(timestamp),
                                                     horizon, std::move(model), mean});
  }
  return predictions;
}

std::vector<engine::ForecastActual> parse_actual_tuples(std::vector<ActualTuple> tuples) {
  std::vector<engine::ForecastActual> actuals;
  actuals.reserve(tuples.size());
  for (ActualTuple& tuple : tuples) {
    auto& [series_id, timestamp, horizon, value] = tuple.items;
    actuals.push_back(
        engine::ForecastActual{std::move(series_id), engine::parse_forecast_timestamp(timestamp), horizon, value});
  }
  return actuals;
}

std::string compact_json(const json::Value& value) {
  std::string text;
  json::Writer writer(text);
  writer.write_value(value);
  return text;
}

Ref covariates_to_dict(const engine::Covariates& covariates) {
  Ref dict = check(PyDict_New());
  for (const auto& [name, value] : covariates) {
    Ref key = Converter<std::string>::cast(name);
    Ref number = Converter<double>::cast(value);
    check_status(PyDict_SetItem(dict.get(), key.get(), number.get()));
  }
  return dict;
}

}  // namespace vantrel::py::forecasting
