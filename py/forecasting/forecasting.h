// The classes and functions of the forecast data, evaluation and automatic-model family, referenced
// by the registration table.
#pragma once

#include "frame/class_def.h"
#include "frame/function_def.h"

namespace vantrel::py::forecasting {

extern const ClassDef& forecast_frame;
extern const ClassDef& forecast_result;
extern const ClassDef& time_index;
extern const ClassDef& panel_index;
extern const ClassDef& forecast_metric_set;
extern const ClassDef& rolling_origin_splitter;
extern const ClassDef& forecast_fold;
extern const ClassDef& backtest_fold_result;
extern const ClassDef& backtest_result;
extern const ClassDef& rolling_origin_backtester;
extern const ClassDef& vantrel_lag_forecaster;
extern const ClassDef& vantrel_direct_forecaster;
extern const ClassDef& rectified_recursive_forecaster;

extern const FunctionDef& forecast_evaluate_metrics;
extern const FunctionDef& forecast_parse_frequency;
extern const FunctionDef& rmsse_scale_value_function;
extern const FunctionDef& wrmsse_value_function;
extern const FunctionDef& aggregate_equal_level_wrmsse_value_function;
extern const FunctionDef& ordered_nonnegative_weights_value_function;
extern const FunctionDef& competition_forecast_metrics_value_function;

}  // namespace vantrel::py::forecasting
