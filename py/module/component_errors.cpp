#include "module/component_errors.h"

#include <exception>
#include <optional>

#include <vantrel/core/error.hpp>
#include <vantrel/geo_causal/error.hpp>
#include <vantrel/geo_core/error.hpp>
#include <vantrel/geo_st/error.hpp>
#include <vantrel/geostats/error.hpp>
#include <vantrel/json/error.hpp>
#include <vantrel/neural/error.hpp>
#include <vantrel/prob/error.hpp>
#include <vantrel/spatial_econ/error.hpp>

#include "frame/component_errors.h"

namespace vantrel::py::module {
namespace {

// The probabilistic engine reports bare sentences; Python sees them as invalid input, as it sees
// the boosting engine's validation failures.
std::optional<DeferredException> prob_error_to_pyerr(const std::exception& error, ErrorScope) {
  const auto* failure = dynamic_cast<const vantrel::prob::ProbError*>(&error);
  if (failure == nullptr) return std::nullopt;
  return value_error_from_string("invalid input: " + failure->message());
}

}  // namespace

// One line per component error class, added when the component joins the module. A component whose
// errors include failures to open or create a file names that case, so file jobs raise OSError for it.
void register_component_errors() {
  register_value_error<json::JsonError>();
  register_value_error<core::ModelError>([](const core::ModelError& e) { return e.kind() == core::ModelErrorKind::Io; });
  register_value_error<geo_core::GeoCoreError>();
  register_value_error<geo_causal::GeoCausalError>();
  register_value_error<geostats::GeostatsError>();
  register_value_error<spatial_econ::SpatialEconError>(
      [](const spatial_econ::SpatialEconError& e) { return e.kind() == spatial_econ::SpatialEconErrorKind::Io; });
  register_error_conversion(&prob_error_to_pyerr);
  // The neural classes report file failures as their error's "io error: {}" too, never as OSError.
  register_value_error<::vantrel::neural::NeuralError>();
  // The graph models report file failures as their error's "io error: {}" too, never as OSError.
  register_value_error<::vantrel::geo_st::GeoStError>();
}

}  // namespace vantrel::py::module
