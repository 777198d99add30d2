#include "module/component_errors.h"

#include <vantrel/core/error.hpp>
#include <vantrel/geo_causal/error.hpp>
#include <vantrel/geo_core/error.hpp>
#include <vantrel/geostats/error.hpp>
#include <vantrel/json/error.hpp>

#include "frame/component_errors.h"

namespace vantrel::py::module {

// One line per component error class, added when the component joins the module. A component whose
// errors include failures to open or create a file names that case, so file jobs raise OSError for it.
void register_component_errors() {
  register_value_error<json::JsonError>();
  register_value_error<core::ModelError>([](const core::ModelError& e) { return e.kind() == core::ModelErrorKind::Io; });
  register_value_error<geo_core::GeoCoreError>();
  register_value_error<geo_causal::GeoCausalError>();
  register_value_error<geostats::GeostatsError>();
}

}  // namespace vantrel::py::module
