// WeightedEnsembleForecaster and the conversion of forecaster objects into its members.
#pragma once

#include <vantrel/forecasting/model.hpp>

#include "frame/class_def.h"
#include "frame/python.h"

namespace vantrel::py::forecasting {

extern const ClassDef& weighted_ensemble_forecaster;

// A copy of the native forecaster of a forecaster object (configuration and fitted state), tried
// against the member classes in a fixed order; the first class the object is an instance of and
// can be held shared decides. ValueError "AutoStatsBank cannot be cloned into
// WeightedEnsembleForecaster" for a bank, "WeightedEnsembleForecaster members must be native
// forecasting models" for anything else.
vantrel::forecasting::ForecastingModelPtr native_forecaster_from_object(PyObject* object);

}  // namespace vantrel::py::forecasting
