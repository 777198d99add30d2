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

engine::ForecastInputRows load_frame_rows(PyObject* object) {
  Ref items = sequence_items(object);
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
  PyObject** data = PySequence_Fast_ITEMS(items.get());
  engine::ForecastInputRows rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* const* row = tuple_items(data[i], 3);
    // The items in order, as the tuple converter reads them: the first failure ends the reading.
    std::string series_id = Converter<std::string>::load(row[0]);
    const std::string timestamp = Converter<std::string>::load(row[1]);
    const double target = Converter<double>::load(row[2]);
    rows.push_back(std::move(series_id), timestamp, target);
  }
  return rows;
}

engine::Covariates load_covariates(PyObject* object) {
  if (!PyDict_Check(object)) throw wrong_type(object, "PyDict");
  // A snapshot of the items: converting a value may run Python code that changes the dict.
  Ref items = check(PyDict_Items(object));
  const Py_ssize_t size = PyList_GET_SIZE(items.get());
  std::vector<engine::Covariates::value_type> entries;
  entries.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* pair = PyList_GET_ITEM(items.get(), i);
    std::string name = detail::load_dict_key(PyTuple_GET_ITEM(pair, 0));
    entries.emplace_back(std::move(name), Converter<double>::load(PyTuple_GET_ITEM(pair, 1)));
  }
  // Sorted by name; of names equal as text the last given value stays, as in the keyed map.
  return engine::Covariates(std::move(entries));
}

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
