#include "module/component_errors.h"

#include <vantrel/json/error.hpp>

#include "frame/component_errors.h"

namespace vantrel::py::module {

// One line per component error class, added when the component joins the module, e.g.
//   register_value_error<core::ModelError>();
void register_component_errors() { register_value_error<json::JsonError>(); }

}  // namespace vantrel::py::module
