// model_manifest_json(): the fixed list of model families and their maturity.
#pragma once

#include "frame/function_def.h"

namespace vantrel::py::module {

extern const FunctionDef& model_manifest_json;

}  // namespace vantrel::py::module
