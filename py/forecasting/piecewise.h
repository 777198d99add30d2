// PiecewiseLinearSeasonalForecaster's native value, which the weighted ensemble copies, and the
// conversions of its arguments that the kriging forecasters share.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vantrel/forecasting/local/configuration.hpp>
#include <vantrel/forecasting/local/forecasters/piecewise_forecaster.hpp>

#include "forecasting/conversions.h"
#include "frame/class_def.h"

namespace vantrel::py::forecasting {

// A Python dict whose keys are non-negative integers (unsigned 64-bit), walked in ascending order.
template <class V>
struct CountKeyed {
  std::map<std::uint64_t, V> entries;
};

// (name, period_days, fourier_order, mode, condition_name, l2_regularization).
using SeasonalityTuple = Tuple<std::string, double, std::uint64_t, std::optional<std::string>,
                               std::optional<std::string>, std::optional<double>>;
// (name, timestamp, lower_window, upper_window).
using EventTuple = Tuple<std::string, std::string, std::optional<std::int32_t>, std::optional<std::int32_t>>;

using FutureRegressors = TextKeyed<std::vector<double>>;
using FutureRegressorsBySeries = TextKeyed<FutureRegressors>;
using TrendAdjustments = CountKeyed<double>;
using TrendAdjustmentsBySeries = TextKeyed<TrendAdjustments>;

// The constructor's arguments as converted, before they are assembled into a configuration.
struct PiecewiseArguments {
  std::string growth = "linear";
  std::string component_mode = "additive";
  std::uint64_t changepoints = 25;
  double changepoint_range = 1.0;
  std::vector<std::string> changepoint_timestamps;
  std::uint64_t yearly_fourier_order = 0;
  std::uint64_t weekly_fourier_order = 3;
  std::uint64_t daily_fourier_order = 0;
  bool auto_yearly_seasonality = true;
  bool auto_weekly_seasonality = true;
  bool auto_daily_seasonality = true;
  std::vector<SeasonalityTuple> custom_seasonalities;
  double changepoint_l2_regularization = 0.05;
  double changepoint_l1_regularization = 0.0;
  double seasonality_l2_regularization = 0.01;
  std::optional<double> yearly_l2_regularization;
  std::optional<double> weekly_l2_regularization;
  std::optional<double> daily_l2_regularization;
  double event_l2_regularization = 0.01;
  double regressor_l2_regularization = 0.01;
  TextKeyed<double> event_l2_regularization_by_name;
  TextKeyed<double> regressor_l2_regularization_by_name;
  std::vector<EventTuple> events;
  std::optional<std::string> event_mode;
  std::vector<std::string> extra_regressors;
  TextKeyed<std::string> regressor_modes;
  TextKeyed<std::int8_t> extra_regressor_monotonic_constraints;
  std::string regressor_standardization = "auto";
  FutureRegressors future_regressors;
  FutureRegressorsBySeries future_regressors_by_series;
  TrendAdjustments trend_adjustments;
  TrendAdjustmentsBySeries trend_adjustments_by_series;
  std::uint64_t residual_shock_window = 0;
  double residual_shock_scale = 0.0;
  double residual_shock_decay = 1.0;
  std::vector<double> prediction_interval_levels;
  std::vector<double> quantile_levels;
  std::uint64_t uncertainty_samples = 0;
  std::string trend_uncertainty_policy = "laplace";
  double trend_uncertainty_scale = 1.0;
  double coefficient_uncertainty_scale = 1.0;
  std::uint64_t uncertainty_seed = 14172296343723622691ULL;
  std::optional<double> cap;
  double floor = 0.0;
  std::optional<std::string> cap_regressor;
  std::optional<std::string> floor_regressor;
  std::string fit_loss = "squared";
  double huber_delta = 1.345;
  std::uint64_t irls_iterations = 5;
};

struct PiecewiseState {
  // Held only while the constructor assembles the configuration; emptied once `model` is built.
  PiecewiseArguments arguments;
  // Always present in an object.
  std::optional<vantrel::forecasting::PiecewiseLinearSeasonalForecaster> model;
};

// The object's forecaster.
const vantrel::forecasting::ForecastingModel& forecasting_model(const PiecewiseState& state);

extern const ClassDef& piecewise_linear_seasonal_forecaster;

// Option texts are trimmed of white space, ASCII letters lower-cased and "-" read as "_"; an empty
// text is the first variant. Anything else is ValueError showing the normalised text, e.g.
// "component_mode must be 'additive' or 'multiplicative', got {}".
vantrel::forecasting::PiecewiseLinearComponentMode parse_component_mode(std::string_view text);

// The fallible collections of the constructor and of predict: the items in order, the first failure
// raised as it is. A timestamp text that cannot be read is ValueError "invalid input: forecast
// timestamp {} is not parseable"; an absent window is 0.
std::vector<vantrel::forecasting::PiecewiseLinearEvent> events_to_piecewise_linear_events(
    const std::vector<EventTuple>& events);
std::vector<vantrel::forecasting::PiecewiseLinearSeasonality> seasonalities_to_piecewise_linear_seasonalities(
    const std::vector<SeasonalityTuple>& seasonalities);
std::map<std::string, vantrel::forecasting::PiecewiseLinearComponentMode> regressor_modes_to_map(
    const TextKeyed<std::string>& modes);
// Per series in ascending id order: its texts read, then ValueError "future_timestamps length must
// match horizon; got {} timestamps for horizon {}" unless there are `horizon` of them.
vantrel::forecasting::PiecewiseTimestampsBySeries future_timestamps_to_map(
    const TextKeyed<std::vector<std::string>>& timestamps, std::uint64_t horizon);
void check_future_timestamps_length(std::size_t count, std::uint64_t horizon);

// The configuration the arguments describe (lists and maps moved out of them), after the checks of
// the conversion in this order: both level lists, growth, component_mode, fit_loss, the changepoint
// timestamps, the custom seasonalities, the events, event_mode, the regressor modes (in key order),
// regressor_standardization and trend_uncertainty_policy. The configuration validator is not run.
vantrel::forecasting::PiecewiseLinearSeasonalConfig piecewise_config_from_arguments(PiecewiseArguments& arguments);

// The call-time overrides in the configuration's own form.
std::map<std::string, std::map<std::string, std::vector<double>>> future_regressors_by_series_map(
    FutureRegressorsBySeries by_series);
std::map<std::string, std::map<std::uint64_t, double>> trend_adjustments_by_series_map(
    TrendAdjustmentsBySeries by_series);

}  // namespace vantrel::py::forecasting

namespace vantrel::py {

template <class V>
struct Converter<forecasting::CountKeyed<V>> {
  static constexpr bool known = true;
  static forecasting::CountKeyed<V> load(PyObject* object) {
    if (!PyDict_Check(object)) throw wrong_type(object, "PyDict");
    // A snapshot of the items: converting a value may run Python code that changes the dict.
    Ref items = check(PyDict_Items(object));
    forecasting::CountKeyed<V> result;
    const Py_ssize_t size = PyList_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      const std::uint64_t key = Converter<std::uint64_t>::load(PyTuple_GET_ITEM(pair, 0));
      result.entries.insert_or_assign(key, Converter<V>::load(PyTuple_GET_ITEM(pair, 1)));
    }
    return result;
  }
  // A new dict, keys inserted in ascending order.
  static Ref cast(const forecasting::CountKeyed<V>& value) {
    Ref dict = check(PyDict_New());
    for (const auto& [key, entry] : value.entries) {
      Ref number = Converter<std::uint64_t>::cast(key);
      Ref item = to_python(entry);
      check_status(PyDict_SetItem(dict.get(), number.get(), item.get()));
    }
    return dict;
  }
};

}  // namespace vantrel::py
