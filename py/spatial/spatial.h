// The spatial regression family: the SpatialWeights class and the four spatial regressors,
// referenced by the registration table.
#pragma once

#include <vantrel/geo_core/spatial_weights.hpp>

#include "frame/class_def.h"

namespace vantrel::py::spatial {

// The native value of a SpatialWeights object. It holds the geo core's record, as GeoSpatialWeights
// does, but is a type of its own: the regressors take SpatialWeights objects only.
struct RegressionWeights {
  geo_core::SpatialWeights weights;
};

extern const ClassDef& spatial_weights;
extern const ClassDef& spatial_lag_regressor;
extern const ClassDef& spatial_error_regressor;
extern const ClassDef& spatial_durbin_regressor;
extern const ClassDef& spatial_two_stage_least_squares;

}  // namespace vantrel::py::spatial
