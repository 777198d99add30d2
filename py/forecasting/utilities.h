// The forecasting utility functions: one plain series forecast by a named local forecaster, the two
// Kalman filter documents and the intermittent demand forecast.
#pragma once

#include "frame/function_def.h"

namespace vantrel::py::forecasting {

extern const FunctionDef& utility_series_forecast;
extern const FunctionDef& utility_kalman_filter;
extern const FunctionDef& utility_local_level_kalman_filter;
extern const FunctionDef& utility_intermittent_demand_forecast;

}  // namespace vantrel::py::forecasting
