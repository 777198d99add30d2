// The kriging forecaster classes: series at fixed points of the plane forecast by ordinary kriging
// across series, alone or as a correction of piecewise linear seasonal base models.
#pragma once

#include "frame/class_def.h"

namespace vantrel::py::forecasting {

extern const ClassDef& kriging_forecaster;
extern const ClassDef& spatial_piecewise_kriging_forecaster;

}  // namespace vantrel::py::forecasting
