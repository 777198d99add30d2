// Python forms of the forecasting arguments and results that the frame's converters do not cover:
// tuples of a fixed shape (frame rows, predictions, actuals, hierarchy nodes), dicts keyed by text,
// timestamps as text and the tuples of rows and predictions handed back to Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <vantrel/forecasting/metrics.hpp>
#include <vantrel/forecasting/result.hpp>
#include <vantrel/forecasting/schema.hpp>
#include <vantrel/forecasting/timestamp.hpp>

#include <vantrel/json/value.hpp>

#include "frame/convert.h"

namespace vantrel::py::forecasting {

// A Python tuple (or tuple subclass) of exactly sizeof...(T) items, each converted to its type. Any
// other object is refused as "'{type}' object cannot be converted to 'PyTuple'" (TypeError, named
// after the argument by the caller); a tuple of another length raises ValueError "expected tuple of
// length {}, but got tuple of length {}", which does not name the argument.
template <class... T>
struct Tuple {
  std::tuple<T...> items;

  template <std::size_t I>
  auto& get() {
    return std::get<I>(items);
  }
};

// A Python dict whose keys are str, walked in ascending byte order of the keys.
template <class V>
struct TextKeyed {
  std::map<std::string, V> entries;
};

namespace detail {
void check_tuple_length(PyObject* object, std::size_t expected);
std::string load_dict_key(PyObject* key);
}  // namespace detail

// ---- frame rows ----

// A sequence of (series_id, timestamp, target) tuples read straight into the frame's input rows,
// refused as a list of Tuple<std::string, std::string, double> would be (the same errors in the
// same order), with no records in between: building a frame then holds one copy of the rows.
vantrel::forecasting::ForecastInputRows load_frame_rows(PyObject* object);
// A dict of covariate values, refused as TextKeyed<double> would be, read straight into the
// covariates of one row.
vantrel::forecasting::Covariates load_covariates(PyObject* object);

// ---- timestamps as text ----

// 2024-03-01T10:00:00, then a point and 3, 6 or 9 digits when the sub-second part is not zero: the
// one written form, which every constructor and reader takes back.
std::string format_timestamp_iso(vantrel::forecasting::ForecastTimestamp timestamp);

// ---- tuples ----

// (series_id, timestamp, horizon, model, mean).
using PredictionTuple = Tuple<std::string, std::string, std::uint64_t, std::string, double>;
// (series_id, timestamp, horizon, value).
using ActualTuple = Tuple<std::string, std::string, std::uint64_t, double>;

// The tuples handed back to Python.
using FrameRowOut = std::tuple<std::string, std::string, double>;
using PredictionOut = std::tuple<std::string, std::string, std::uint64_t, std::string, double>;

// One tuple per row, timestamps in the written form.
std::vector<FrameRowOut> frame_row_tuples(std::span<const vantrel::forecasting::ForecastRow> rows);
// One tuple per prediction (of a result or of a backtest fold), timestamps in the written form.
std::vector<PredictionOut> prediction_tuples(std::span<const vantrel::forecasting::ForecastPrediction> predictions);

// The records of the tuples in their order; the first unreadable timestamp throws its
// core::ModelError ("forecast timestamp {} is not parseable", "forecast timestamp must not be
// empty"). Horizons, means and values are not checked here.
std::vector<vantrel::forecasting::ForecastPrediction> parse_prediction_tuples(std::vector<PredictionTuple> tuples);
std::vector<vantrel::forecasting::ForecastActual> parse_actual_tuples(std::vector<ActualTuple> tuples);

// The value as compact JSON text (generic objects with their keys sorted).
std::string compact_json(const json::Value& value);

// A new dict of the covariates, keys in ascending byte order.
Ref covariates_to_dict(const vantrel::forecasting::Covariates& covariates);

}  // namespace vantrel::py::forecasting

namespace vantrel::py {

template <class... T>
struct Converter<forecasting::Tuple<T...>> {
  static constexpr bool known = true;
  static forecasting::Tuple<T...> load(PyObject* object) {
    forecasting::detail::check_tuple_length(object, sizeof...(T));
    return load_items(object, std::index_sequence_for<T...>{});
  }
  // A Python tuple of the items (the value an option table reads back).
  static Ref cast(const forecasting::Tuple<T...>& value) { return Converter<std::tuple<T...>>::cast(value.items); }

 private:
  template <std::size_t... I>
  static forecasting::Tuple<T...> load_items(PyObject* object, std::index_sequence<I...>) {
    // Braced initialisation converts the items in order, stopping at the first failure.
    return forecasting::Tuple<T...>{std::tuple<T...>{Converter<T>::load(PyTuple_GET_ITEM(object, I))...}};
  }
};

template <>
struct Converter<vantrel::forecasting::ForecastInputRows> {
  static constexpr bool known = true;
  static vantrel::forecasting::ForecastInputRows load(PyObject* object) { return forecasting::load_frame_rows(object); }
};

template <>
struct Converter<vantrel::forecasting::Covariates> {
  static constexpr bool known = true;
  static vantrel::forecasting::Covariates load(PyObject* object) { return forecasting::load_covariates(object); }
};

template <class V>
struct Converter<forecasting::TextKeyed<V>> {
  static constexpr bool known = true;
  static forecasting::TextKeyed<V> load(PyObject* object) {
    if (!PyDict_Check(object)) throw wrong_type(object, "PyDict");
    // A snapshot of the items: converting a value may run Python code that changes the dict.
    Ref items = check(PyDict_Items(object));
    forecasting::TextKeyed<V> result;
    const Py_ssize_t size = PyList_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      std::string name = forecasting::detail::load_dict_key(PyTuple_GET_ITEM(pair, 0));
      result.entries.insert_or_assign(std::move(name), Converter<V>::load(PyTuple_GET_ITEM(pair, 1)));
    }
    return result;
  }
  // A new dict, keys inserted in ascending byte order.
  static Ref cast(const forecasting::TextKeyed<V>& value) {
    Ref dict = check(PyDict_New());
    for (const auto& [name, entry] : value.entries) {
      Ref key = Converter<std::string>::cast(name);
      Ref item = to_python(entry);
      check_status(PyDict_SetItem(dict.get(), key.get(), item.get()));
    }
    return dict;
  }
};

}  // namespace vantrel::py
