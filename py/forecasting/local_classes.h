// The local forecaster classes: each wraps one native forecaster of the engine (local_frame.h).
#pragma once

#include "frame/class_def.h"

namespace vantrel::py::forecasting {

extern const ClassDef& naive_forecaster;
extern const ClassDef& seasonal_naive_forecaster;
extern const ClassDef& theta_forecaster;
extern const ClassDef& optimized_theta_forecaster;
extern const ClassDef& ets_forecaster;
extern const ClassDef& arima_forecaster;
extern const ClassDef& auto_arima_forecaster;
extern const ClassDef& autostats_bank;
extern const ClassDef& croston_forecaster;
extern const ClassDef& sba_forecaster;
extern const ClassDef& tsb_forecaster;
extern const ClassDef& kalman_forecaster;
extern const ClassDef& local_level_kalman_forecaster;
extern const ClassDef& auto_kalman_forecaster;
extern const ClassDef& auto_local_level_kalman_forecaster;

}  // namespace vantrel::py::forecasting
