#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/accel/backend.hpp"
#include "vantrel/accel/error.hpp"
#include "vantrel/geo_causal/error.hpp"
#include "vantrel/geo_causal/panel.hpp"

namespace vantrel::geo_causal::testing {

inline GeoCausalRow row(std::string unit, std::string time, double outcome, bool treated = false) {
  GeoCausalRow r;
  r.unit_id = std::move(unit);
  r.time = std::move(time);
  r.outcome = outcome;
  r.treated = treated;
  return r;
}

inline GeoCausalRow located(GeoCausalRow r, double latitude, double longitude) {
  r.latitude = latitude;
  r.longitude = longitude;
  return r;
}

inline GeoCausalSpatialWeight link(std::string from, std::string to, double weight) {
  return GeoCausalSpatialWeight{std::move(from), std::move(to), weight};
}

inline GeoCausalPanel panel_of(std::vector<GeoCausalRow> rows, std::vector<GeoCausalSpatialWeight> links = {}) {
  return build_geo_causal_panel(std::move(rows), std::move(links));
}

// The message of the GeoCausalError `call` throws, or a marker when it throws none.
inline std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const GeoCausalError& error) {
    return error.what();
  }
  return "<no error>";
}

// The accelerator's own refusal of a backend name for one operation.
inline std::string selection_refusal(const std::string& name, accel::AcceleratorOperation operation) {
  try {
    accel::select_backend_for_operation(name, operation);
  } catch (const accel::AcceleratorError& error) {
    return error.what();
  }
  return "<no error>";
}

inline accel::BackendSelection cpu_selection() {
  return accel::select_backend_for_operation(std::string_view("cpu"), accel::AcceleratorOperation::Affine);
}

}  // namespace vantrel::geo_causal::testing
