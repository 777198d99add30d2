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

}  // namespace vantrel::py::forecasting
