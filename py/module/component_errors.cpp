#include "module/component_errors.h"

#include <vantrel/core/error.hpp>
#include <vantrel/json/error.hpp>

#include "frame/component_errors.h"

namespace vantrel::py::module {

// One line per component error class, added when the component joins the module. A binding that
// needs another class for one case (OSError for a file's I/O failure) converts that error itself.
void register_component_errors() {
  register_value_error<json::JsonError>();
  register_value_error<core::ModelError>();
}

}  // namespace vantrel::py::module
