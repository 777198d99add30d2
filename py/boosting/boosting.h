// The classes and functions of the boosting family, referenced by the registration table.
#pragma once

#include "frame/class_def.h"
#include "frame/function_def.h"

namespace vantrel::py::boosting {

extern const ClassDef& vantrel_regressor;
extern const ClassDef& vantrel_classifier;
extern const ClassDef& vantrel_ranker;
extern const ClassDef& quantile_regressor_set;

extern const FunctionDef& categorical_fit_transform_function;
extern const FunctionDef& categorical_transform_function;
extern const FunctionDef& validate_feature_schema_json_function;

}  // namespace vantrel::py::boosting
